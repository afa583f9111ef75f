/*
 * Picks an index in two passes: the first adds up votes per raw move, the second walks the threads
 * and replaces the current best when a later one beats it. The list must be non-empty with
 * non-null entries, and the moves voted for need a non-empty pv.
 */
#include "search/best_thread.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>

namespace Tarnwick::Search {

namespace {

// A mate or tablebase score that is not a window bound.
bool exact_decisive(const RootMove& rm) {
  return std::abs(rm.score) >= SCORE_TB_BOUND && !rm.score_lowerbound && !rm.score_upperbound;
}

}  // namespace

std::size_t vote_best_thread(const std::vector<const RootMove*>& best_root_moves) {
  Value min_score = SCORE_NONE;
  for (const RootMove* rm : best_root_moves) min_score = std::min(min_score, rm->score);

  std::map<std::uint16_t, std::int64_t> votes;
  // The 14 gives even the lowest scorer a vote. With scores 50, 40 and 40, the first move gets 24
  // and a second move shared by the other two gets 28 and wins.
  for (const RootMove* rm : best_root_moves) votes[rm->pv[0].raw()] += rm->score - min_score + 14;

  std::size_t best = 0;
  for (std::size_t i = 0; i < best_root_moves.size(); ++i) {
    const RootMove& w = *best_root_moves[i];
    const RootMove& b = *best_root_moves[best];
    if (w.score == -SCORE_INFINITE) continue;

    if (exact_decisive(b)) {
      // Compared by magnitude; on a tie the earlier thread stays.
      if (exact_decisive(w) && std::abs(w.score) > std::abs(b.score)) best = i;
    } else if (exact_decisive(w)) {
      best = i;
    } else if (w.score >= -(SCORE_TB_BOUND - 1)) {
      const std::int64_t vw = votes[w.pv[0].raw()], vb = votes[b.pv[0].raw()];
      if (vw > vb || (vw == vb && w.pv.size() > b.pv.size())) best = i;
    }
  }
  return best;
}

}  // namespace Tarnwick::Search
