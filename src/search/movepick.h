// The move selector hands out the moves of one search node one at a time,
// generating them lazily in stages (table move, captures, quiets, the rest)
// and ordering them by the history statistics.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "search/history.h"

namespace Tarnwick {

class Position;

struct ScoredMove {
  Move move;
  std::int32_t score;
};

class MoveSelector {
 public:
  static constexpr int CAPACITY = 256;

  // Main search and quiescence search. `continuation` holds the continuation
  // sub-tables of the moves 1 to 6 plies back. The first stage after the table
  // move is evasions when in check, quiescence captures when depth <= 0, and
  // good captures otherwise.
  MoveSelector(const Position& pos, Move tt_move, Depth depth, const QuietHistory* quiet,
               const EarlyPlyHistory* early_ply, const CaptureHistory* capture,
               const PieceToHistory* const* continuation, const NodeSharedHistories* shared, int ply);
  // ProbCut: the table move (only when tactical), then the captures that pass
  // the exchange test with `threshold`.
  MoveSelector(const Position& pos, Move tt_move, Value threshold, const CaptureHistory* capture);

  MoveSelector(const MoveSelector&) = delete;
  MoveSelector& operator=(const MoveSelector&) = delete;

  // The next move, or MOVE_NONE when exhausted.
  Move next_move();

  // No quiet moves are generated once the good captures are done.
  void skip_quiets() { skip_quiet_moves = true; }
  // Also drop the quiet moves already generated but not returned yet: the
  // bad captures are all that is left.
  void remove_remaining_quiets();

 private:
  enum Stage : int {
    MAIN_TT,
    CAPTURE_INIT,
    GOOD_CAPTURE,
    GOOD_QUIET,
    BAD_MOVES,
    EVASION_TT,
    EVASION_INIT,
    EVASION,
    PROBCUT_TT,
    PROBCUT_INIT,
    PROBCUT,
    QSEARCH_TT,
    QCAPTURE_INIT,
    QCAPTURE,
    DONE
  };

  void score_captures(ScoredMove* begin, ScoredMove* end);
  void score_quiets(ScoredMove* begin, ScoredMove* end);
  void score_evasions(ScoredMove* begin, ScoredMove* end);

  const Position& pos;
  const QuietHistory* quiet_history = nullptr;
  const EarlyPlyHistory* early_ply_history = nullptr;
  const CaptureHistory* capture_history = nullptr;
  const PieceToHistory* const* continuation = nullptr;
  const NodeSharedHistories* shared = nullptr;
  Move tt_move;
  int stage;
  Depth depth = 0;
  int ply = 0;
  Value threshold = 0;
  bool skip_quiet_moves = false;

  ScoredMove* cur;
  ScoredMove* end_cur;
  ScoredMove* end_bad_captures;
  ScoredMove* begin_bad_quiets;
  ScoredMove* end_bad_quiets;
  // Left uninitialised: a selector is built at every node and fills only
  // what it generates.
  union {
    ScoredMove moves[CAPACITY];
  };
};

// Stable descending insertion sort of the elements scoring >= limit to the
// front; the others stay behind them in their relative order of removal.
void partial_insertion_sort(ScoredMove* begin, ScoredMove* end, int limit);

}  // namespace Tarnwick
