// One self-play game for training data: both sides are the same engine,
// every move is searched with a fixed node budget, and every position is
// recorded with its search score or marked as no training position.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "training/adjudication.h"
#include "uci/engine_search.h"
#include "training/game_records.h"
#include "uci/openings.h"

namespace Tarnwick {
class Engine;
}

namespace Tarnwick::Training {

struct SelfPlaySettings {
  NodeBudget nodes = NodeBudget::hard_only(5000);  // per move
  AdjudicationSettings adjudication;
};

// The score entry of a searched position: SCORE_SKIP when the side to move
// is in check or the best move is a capture or a promotion (the score then
// reflects a tactic rather than the position), else the clamped score.
std::int16_t recorded_score(const Position& pos, Move best, Value score);

// Plays the game from the opening to its end. Returns nothing when `stop`
// is raised before the game is over. The engine must be idle. The nodes
// searched are added to `nodes`.
std::optional<GameRecord> play_game(Engine& engine, const Opening& opening, const SelfPlaySettings& settings,
                                    const std::atomic<bool>& stop, std::atomic<std::uint64_t>& nodes);

// Number of positions in the game that carry a score.
std::uint64_t training_positions(const GameRecord& game);

}  // namespace Tarnwick::Training
