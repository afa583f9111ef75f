// Deliberate weakening for "Skill Level" and "UCI_LimitStrength": below level
// 20 the engine searches several lines and plays a randomly handicapped choice
// among them instead of the best move.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/types.h"
#include "search/root_move.h"

namespace Tarnwick::Search {

// UCI_Elo -> skill level in [0, 19] (fractional).
double elo_to_skill_level(int elo);

struct Skill {
  // With limit_strength the level comes from the Elo, otherwise from the
  // Skill Level option.
  Skill(int skill_level, bool limit_strength, int uci_elo)
      : level(limit_strength ? elo_to_skill_level(uci_elo) : double(skill_level)) {}

  bool enabled() const { return level < 20.0; }
  // The choice is made once, after the iteration at this depth.
  bool time_to_pick(Depth depth) const { return depth == int(level) + 1; }

  // Chooses among the first multi_pv root moves (sorted best first) and
  // remembers the choice in `best`. Uses the process-wide generator.
  Move pick_best(const RootMoves& root_moves, std::size_t multi_pv);
  // Same with an explicit generator state (advanced once per move).
  Move pick_best(const RootMoves& root_moves, std::size_t multi_pv, std::uint64_t& rng_state);

  double level;
  Move best = MOVE_NONE;
};

}  // namespace Tarnwick::Search
