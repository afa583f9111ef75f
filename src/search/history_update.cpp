// How the statistics learn: the bonuses and penalties after a search result,
// and the correction of the static evaluation read from the node tables.
#include <algorithm>
#include <cstdint>

#include "core/position.h"
#include "search/history.h"
#include "search/history_parameters.h"
#include "search/ply_record.h"

namespace Tarnwick {

using namespace HistoryParameters;

// Spreads one signed bonus over the statistics that rank a quiet move. It must run while pos still
// stands before the move, because the side to move, the moving piece and the pawn key are read
// from it.
void WorkerHistories::update_quiet_stats(const Position& pos, PlyRecord* ss, Move move, int bonus) {
  gravity_update(quiet[pos.side_to_move()][move.raw()], bonus, QUIET_HISTORY_BOUND);
  if (ss->ply < EARLY_PLY_COUNT)
    gravity_update(early_ply[ss->ply][move.raw()], bonus * EARLY_PLY_WEIGHT / 1024, QUIET_HISTORY_BOUND);

  const Piece pc = pos.moved_piece(move);
  const Square to = move.to_sq();
  update_continuation_stats(ss, pc, to, bonus * CONTINUATION_WEIGHT / 1024);

  // With the default weights a bonus of 100 becomes 107, but -100 only -44. Values from -3 to -1
  // still take the reward weight.
  const int pawn_bonus =
      bonus <= PAWN_PENALTY_FROM ? bonus * PAWN_PENALTY_WEIGHT / 1024 : bonus * PAWN_REWARD_WEIGHT / 1024;
  gravity_update(shared->pawn_row(pos.pawn_key())[pc][to], pawn_bonus, PAWN_HISTORY_BOUND);
}

// Trains the tables of the moves up to six plies before ss, so the stack must hold that many
// records behind it, even near the root.
void WorkerHistories::update_continuation_stats(PlyRecord* ss, Piece pc, Square to, int bonus) {
  int positives = 0;
  for (const ContinuationLink& link : CONTINUATION_LINKS) {
    // The links are listed nearest first, so the break drops every further one as well.
    if (ss->in_check && link.plies_back > CONTINUATION_IN_CHECK_MAX_PLIES) break;
    const PlyRecord* earlier = ss - link.plies_back;
    if (!earlier->current_move.is_ok()) continue;
    HistoryEntry& entry = (*earlier->cont_table)[pc][to];
    // The entry counts itself, before its own update, so the index runs from 0 to at most 5, the
    // last slot of the scale table. A sixth link would need one more.
    positives += entry > 0;
    // A bonus of 1000 one ply back, with an entry not above zero, gives 1000 x 520 x 94 / 65536 =
    // 745, then 818 with the offset. The offset also softens penalties: -1000 ends at -672.
    std::int64_t scaled = std::int64_t(bonus) * link.weight * CONTINUATION_AGREEMENT_SCALE[positives] / 65536;
    if (link.plies_back == 1) scaled += CONTINUATION_PREVIOUS_MOVE_OFFSET;
    scaled = std::clamp<std::int64_t>(scaled, -CONTINUATION_HISTORY_BOUND, CONTINUATION_HISTORY_BOUND);
    gravity_update(entry, int(scaled), CONTINUATION_HISTORY_BOUND);
  }
}

// Needs pos as it was before any move of this node, since victims are looked up on their target
// squares. Quiet moves are penalised only when the best move is quiet, captures in either case.
void WorkerHistories::update_stats_on_best_move(const Position& pos, PlyRecord* ss, Move best_move,
                                                Square prev_sq, const SearchedMoves& quiets,
                                                const SearchedMoves& captures, Depth depth, Move tt_move,
                                                bool pv_node) {
  // Depth 1 gives 733, depth 2 gives 1701, and from depth 3 on the cap of 2244 holds.
  const int bonus = std::min(BONUS_DEPTH_SLOPE * depth + BONUS_DEPTH_OFFSET, BONUS_MAX);
  int quiet_bonus = QUIET_BONUS_TT_MOVE * (best_move == tt_move) +
                    std::min(QUIET_BONUS_DEPTH_SLOPE * depth + QUIET_BONUS_DEPTH_OFFSET, QUIET_BONUS_DEPTH_MAX) +
                    (ss - 1)->stat_score / QUIET_BONUS_STAT_SCORE_DIVISOR;
  if (!pv_node) quiet_bonus += (quiet_bonus * (quiets.size() + captures.size())) >> QUIET_BONUS_MOVES_TRIED_SHIFT;

  if (pos.is_tactical(best_move)) {
    const Square to = best_move.to_sq();
    gravity_update(capture[pos.moved_piece(best_move)][to][type_of(pos.piece_on(to))],
                   quiet_bonus * BEST_CAPTURE_WEIGHT / 1024, CAPTURE_HISTORY_BOUND);
  } else {
    update_quiet_stats(pos, ss, best_move, quiet_bonus * BEST_QUIET_WEIGHT / 1024);
    // Each further quiet move tried before the best one gets a smaller penalty.
    int malus = bonus * QUIET_MALUS_WEIGHT / 1024;
    for (Move quiet_move : quiets) {
      // The decay comes before the first use: a bonus of 2244 starts at 2539, so the first quiet
      // gets -2283 and the second -2053.
      malus = malus * QUIET_MALUS_DECAY / 1024;
      update_quiet_stats(pos, ss, quiet_move, -malus);
    }
  }

  // The opponent's previous quiet move was refuted early: penalise it.
  if (prev_sq != NO_SQUARE && (ss - 1)->move_count == 1 + int((ss - 1)->tt_hit) && pos.captured_piece() == NO_PIECE)
    update_continuation_stats(ss - 1, pos.piece_on(prev_sq), prev_sq, bonus * REFUTED_PREVIOUS_MOVE_WEIGHT / 1024);

  // The weight is itself negative, so a bonus of 2244 arrives as -3263 without a minus sign here.
  for (Move capture_move : captures) {
    const Square to = capture_move.to_sq();
    gravity_update(capture[pos.moved_piece(capture_move)][to][type_of(pos.piece_on(to))],
                   bonus * CAPTURE_MALUS_WEIGHT / 1024, CAPTURE_HISTORY_BOUND);
  }
}

// The sum is returned undivided: a pawn entry of 100 alone adds 1380600, about 10.5 internal
// units.
int WorkerHistories::correction_sum(const Position& pos, const PlyRecord* ss) const {
  const Color us = pos.side_to_move();
  const int pawn = shared->correction_row(pos.pawn_key()).entry[us][PAWN_CORRECTION];
  const int minor = shared->correction_row(pos.minor_piece_key()).entry[us][MINOR_CORRECTION];
  const int white = shared->correction_row(pos.non_pawn_key(WHITE)).entry[us][NON_PAWN_WHITE_CORRECTION];
  const int black = shared->correction_row(pos.non_pawn_key(BLACK)).entry[us][NON_PAWN_BLACK_CORRECTION];

  int continuation = CONTINUATION_CORRECTION_NO_MOVE;
  const Move prev = (ss - 1)->current_move;
  if (prev.is_ok()) {
    const Square to = prev.to_sq();
    // The previous move is already on the board, so its target square holds the piece that made
    // it.
    const Piece pc = pos.piece_on(to);
    continuation =
        CONTINUATION_CORRECTION_WEIGHT * ((*(ss - 2)->cont_correction)[pc][to] + (*(ss - 4)->cont_correction)[pc][to]) +
        CONTINUATION_CORRECTION_WEIGHT_6 * (*(ss - 6)->cont_correction)[pc][to];
  }
  return PAWN_CORRECTION_WEIGHT * pawn + MINOR_CORRECTION_WEIGHT * minor +
         NON_PAWN_CORRECTION_WEIGHT * (white + black) + continuation;
}

// Trains the same entries that correction_sum reads, so it needs the same position and stack
// record. A bonus of 128 reaches the pawn entry as 128 and the minor one as 150.
void WorkerHistories::update_correction_stats(const Position& pos, PlyRecord* ss, int bonus) {
  const Color us = pos.side_to_move();
  gravity_update(shared->correction_row(pos.pawn_key()).entry[us][PAWN_CORRECTION], bonus, CORRECTION_HISTORY_BOUND);
  gravity_update(shared->correction_row(pos.minor_piece_key()).entry[us][MINOR_CORRECTION],
                 bonus * MINOR_CORRECTION_BONUS / 128, CORRECTION_HISTORY_BOUND);
  gravity_update(shared->correction_row(pos.non_pawn_key(WHITE)).entry[us][NON_PAWN_WHITE_CORRECTION],
                 bonus * NON_PAWN_CORRECTION_BONUS / 128, CORRECTION_HISTORY_BOUND);
  gravity_update(shared->correction_row(pos.non_pawn_key(BLACK)).entry[us][NON_PAWN_BLACK_CORRECTION],
                 bonus * NON_PAWN_CORRECTION_BONUS / 128, CORRECTION_HISTORY_BOUND);

  const Move prev = (ss - 1)->current_move;
  if (prev.is_ok()) {
    const Square to = prev.to_sq();
    const Piece pc = pos.piece_on(to);
    gravity_update((*(ss - 2)->cont_correction)[pc][to], bonus * CONTINUATION_CORRECTION_BONUS_2 / 128,
                   CORRECTION_HISTORY_BOUND);
    gravity_update((*(ss - 4)->cont_correction)[pc][to], bonus * CONTINUATION_CORRECTION_BONUS_4 / 128,
                   CORRECTION_HISTORY_BOUND);
    gravity_update((*(ss - 6)->cont_correction)[pc][to], bonus * CONTINUATION_CORRECTION_BONUS_6 / 128,
                   CORRECTION_HISTORY_BOUND);
  }
}

}  // namespace Tarnwick
