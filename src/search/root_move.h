// One record per legal move at the root of a search: its scores over the
// iterations, the bound flags of the reported score, the tablebase ranking
// and the principal variation that starts with the move itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/types.h"

namespace Tarnwick::Search {

struct RootMove {
  explicit RootMove(Move m) : pv(1, m) {}

  // Root moves are sorted best first: higher score, then higher score of the
  // previous iteration. Used with stable sorts only.
  bool operator<(const RootMove& other) const {
    return other.score != score ? other.score < score : other.previous_score < previous_score;
  }
  bool operator==(Move m) const { return pv[0] == m; }

  std::uint64_t effort = 0;  // nodes spent below this move over all iterations
  Value score = -SCORE_INFINITE;
  Value previous_score = -SCORE_INFINITE;
  Value average_score = -SCORE_INFINITE;
  std::int32_t mean_squared_score = -SCORE_INFINITE * SCORE_INFINITE;
  Value uci_score = -SCORE_INFINITE;
  bool score_lowerbound = false;
  bool score_upperbound = false;
  bool in_multipv = false;
  std::int32_t sel_depth = 0;
  std::int32_t tb_rank = 0;
  Value tb_score = 0;
  std::vector<Move> pv;
  std::vector<Move> previous_pv;
};

using RootMoves = std::vector<RootMove>;

// After a stop while line k > 0 of a multi-PV search was searched: keeps the
// partial results of line k and the lines after it from being shown with
// scores they did not earn (decisive losses become bounds, a line may not
// climb above a decisive-losing line before it).
void apply_interrupted_multipv_rules(RootMoves& root_moves, std::size_t k, std::size_t multi_pv);

}  // namespace Tarnwick::Search
