/*
 * Converts an Elo to a skill level and picks a move that may be weaker than the best one. Both
 * pick_best overloads share one scoring loop; the shorter one supplies a generator state that
 * persists between calls.
 */
#include "search/skill.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace Tarnwick::Search {

double elo_to_skill_level(int elo) {
  const double scaled = (elo - 1320) / 1870.0;
  // Elo 1320 scales to 0 and yields -0.311438, clamped to 0; Elo 3190 scales to 1 and yields about
  // 18.38.
  return std::clamp(((37.2473 * scaled - 40.8525) * scaled + 22.2943) * scaled - 0.311438, 0.0, 19.0);
}

Move Skill::pick_best(const RootMoves& root_moves, std::size_t multi_pv) {
  // One generator for the whole process, seeded with the clock on first use.
  static std::uint64_t state = std::uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  return pick_best(root_moves, multi_pv, state);
}

// Needs at least multi_pv root moves, at least one in any case, and a nonzero x, because the
// shifts below would keep a zero state at zero.
Move Skill::pick_best(const RootMoves& root_moves, std::size_t multi_pv, std::uint64_t& x) {
  Value top = root_moves[0].score, bottom = root_moves[0].score;
  for (std::size_t i = 0; i < multi_pv; ++i) {
    top = std::max(top, root_moves[i].score);
    bottom = std::min(bottom, root_moves[i].score);
  }
  const int delta = std::min(top - bottom, 208);
  const double weakness = 120 - 2 * level;
  const std::uint64_t modulus = std::uint64_t(weakness);

  double max_value = -1e18;
  for (std::size_t i = 0; i < multi_pv; ++i) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    const std::uint32_t r = std::uint32_t(x * 0x2545F4914F6CDD1DULL);
    const double push =
        std::trunc((double(delta) * double(r % modulus) + double(top - root_moves[i].score) * weakness) / 128.0);
    const double value = root_moves[i].score + push;
    if (value >= max_value) {
      max_value = value;
      best = root_moves[i].pv[0];
    }
  }
  return best;
}

}  // namespace Tarnwick::Search
