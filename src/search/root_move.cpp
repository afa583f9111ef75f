#include "search/root_move.h"

namespace Tarnwick::Search {

namespace {

constexpr Value DECISIVE_LOSS = -(SCORE_TB_BOUND - 1);  // scores below this are decisive losses

bool decisive_loss(Value v) { return v < DECISIVE_LOSS && v != -SCORE_INFINITE; }

// Gives a root move back its result of the previous iteration.
void restore_previous(RootMove& rm) {
  rm.score = rm.uci_score = rm.previous_score;
  rm.previous_score = -SCORE_INFINITE;
  rm.pv = rm.previous_pv;
  rm.score_lowerbound = rm.score_upperbound = false;
}

// Reports a root move as no better than `cap` (an upper bound).
void cap_score(RootMove& rm, Value cap) {
  rm.score = rm.uci_score = cap;
  rm.previous_score = -SCORE_INFINITE;
  rm.pv.resize(1);
  rm.score_upperbound = true;
  rm.score_lowerbound = false;
}

}  // namespace

void apply_interrupted_multipv_rules(RootMoves& root_moves, std::size_t k, std::size_t multi_pv) {
  RootMove& cur = root_moves[k];
  const RootMove& prev = root_moves[k - 1];

  const bool can_restore =
      cur.previous_score != -SCORE_INFINITE && cur.in_multipv && prev.score >= cur.previous_score;

  if (prev.score < DECISIVE_LOSS && cur < prev) {
    if (can_restore)
      restore_previous(cur);
    else
      cap_score(cur, prev.score);
  } else if (decisive_loss(cur.score) && !cur.score_lowerbound && !cur.score_upperbound) {
    if (can_restore)
      restore_previous(cur);
    else if (prev.score < DECISIVE_LOSS)
      cap_score(cur, prev.score);
    else {
      cur.score_lowerbound = true;
      cur.score_upperbound = false;
    }
  }

  for (std::size_t i = k + 1; i < multi_pv; ++i) {
    RootMove& rm = root_moves[i];
    if (decisive_loss(rm.score) && !rm.score_lowerbound && !rm.score_upperbound) rm.score_lowerbound = true;
  }
}

}  // namespace Tarnwick::Search
