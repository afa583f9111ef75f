// How the statistics learn: the bonuses and penalties after a search result,
// and the correction of the static evaluation read from the node tables.
#include <algorithm>
#include <cstdint>

#include "core/position.h"
#include "search/history.h"
#include "search/ply_record.h"

namespace Tarnwick {

void WorkerHistories::update_quiet_stats(const Position& pos, PlyRecord* ss, Move m, int bonus) {
  gravity_update(quiet[pos.side_to_move()][m.raw()], bonus, QUIET_HISTORY_BOUND);
  if (ss->ply < EARLY_PLY_COUNT)
    gravity_update(early_ply[ss->ply][m.raw()], bonus * 712 / 1024, QUIET_HISTORY_BOUND);

  const Piece pc = pos.moved_piece(m);
  const Square to = m.to_sq();
  update_continuation_stats(ss, pc, to, bonus * 750 / 1024);

  const int pawn_bonus = bonus <= -4 ? bonus * 459 / 1024 : bonus * 1104 / 1024;
  gravity_update(shared->pawn_row(pos.pawn_key())[pc][to], pawn_bonus, PAWN_HISTORY_BOUND);
}

void WorkerHistories::update_continuation_stats(PlyRecord* ss, Piece pc, Square to, int bonus) {
  struct Link {
    int plies_back, weight;
  };
  static constexpr Link links[] = {{1, 520}, {2, 390}, {3, 145}, {4, 251}, {6, 209}};
  // Scale by how many of the entries met so far already favour the move.
  static constexpr int agreement_scale[] = {94, 103, 110, 106, 119, 126};

  int positives = 0;
  for (const Link& link : links) {
    if (ss->in_check && link.plies_back > 2) break;
    const PlyRecord* earlier = ss - link.plies_back;
    if (!earlier->current_move.is_ok()) continue;
    HistoryEntry& e = (*earlier->cont_table)[pc][to];
    positives += e > 0;
    std::int64_t v = std::int64_t(bonus) * link.weight * agreement_scale[positives] / 65536;
    if (link.plies_back == 1) v += 73;
    v = std::clamp<std::int64_t>(v, -CONTINUATION_HISTORY_BOUND, CONTINUATION_HISTORY_BOUND);
    gravity_update(e, int(v), CONTINUATION_HISTORY_BOUND);
  }
}

void WorkerHistories::update_stats_on_best_move(const Position& pos, PlyRecord* ss, Move best_move,
                                                Square prev_sq, const SearchedMoves& quiets,
                                                const SearchedMoves& captures, Depth depth, Move tt_move,
                                                bool pv_node) {
  const int bonus = std::min(968 * depth - 235, 2244);
  int quiet_bonus = 364 * (best_move == tt_move) + std::min(133 * depth - 81, 1487) + (ss - 1)->stat_score / 28;
  if (!pv_node) quiet_bonus += (quiet_bonus * (quiets.size() + captures.size())) >> 8;

  if (pos.is_tactical(best_move)) {
    const Square to = best_move.to_sq();
    gravity_update(capture[pos.moved_piece(best_move)][to][type_of(pos.piece_on(to))], quiet_bonus * 1427 / 1024,
                   CAPTURE_HISTORY_BOUND);
  } else {
    update_quiet_stats(pos, ss, best_move, quiet_bonus * 899 / 1024);
    // Each further quiet move tried before the best one gets a smaller penalty.
    int malus = bonus * 1159 / 1024;
    for (Move m : quiets) {
      malus = malus * 921 / 1024;
      update_quiet_stats(pos, ss, m, -malus);
    }
  }

  // The opponent's previous quiet move was refuted early: penalise it.
  if (prev_sq != NO_SQUARE && (ss - 1)->move_count == 1 + int((ss - 1)->tt_hit) && pos.captured_piece() == NO_PIECE)
    update_continuation_stats(ss - 1, pos.piece_on(prev_sq), prev_sq, bonus * -713 / 1024);

  for (Move m : captures) {
    const Square to = m.to_sq();
    gravity_update(capture[pos.moved_piece(m)][to][type_of(pos.piece_on(to))], bonus * -1489 / 1024,
                   CAPTURE_HISTORY_BOUND);
  }
}

int WorkerHistories::correction_sum(const Position& pos, const PlyRecord* ss) const {
  const Color us = pos.side_to_move();
  const int pawn = shared->correction_row(pos.pawn_key()).entry[us][PAWN_CORRECTION];
  const int minor = shared->correction_row(pos.minor_piece_key()).entry[us][MINOR_CORRECTION];
  const int white = shared->correction_row(pos.non_pawn_key(WHITE)).entry[us][NON_PAWN_WHITE_CORRECTION];
  const int black = shared->correction_row(pos.non_pawn_key(BLACK)).entry[us][NON_PAWN_BLACK_CORRECTION];

  int cont = 80695;
  const Move prev = (ss - 1)->current_move;
  if (prev.is_ok()) {
    const Square to = prev.to_sq();
    const Piece pc = pos.piece_on(to);
    cont = 7885 * ((*(ss - 2)->cont_correction)[pc][to] + (*(ss - 4)->cont_correction)[pc][to]) +
           6307 * (*(ss - 6)->cont_correction)[pc][to];
  }
  return 13806 * pawn + 9512 * minor + 11615 * (white + black) + cont;
}

void WorkerHistories::update_correction_stats(const Position& pos, PlyRecord* ss, int bonus) {
  const Color us = pos.side_to_move();
  gravity_update(shared->correction_row(pos.pawn_key()).entry[us][PAWN_CORRECTION], bonus, CORRECTION_HISTORY_BOUND);
  gravity_update(shared->correction_row(pos.minor_piece_key()).entry[us][MINOR_CORRECTION], bonus * 150 / 128,
                 CORRECTION_HISTORY_BOUND);
  gravity_update(shared->correction_row(pos.non_pawn_key(WHITE)).entry[us][NON_PAWN_WHITE_CORRECTION],
                 bonus * 186 / 128, CORRECTION_HISTORY_BOUND);
  gravity_update(shared->correction_row(pos.non_pawn_key(BLACK)).entry[us][NON_PAWN_BLACK_CORRECTION],
                 bonus * 186 / 128, CORRECTION_HISTORY_BOUND);

  const Move prev = (ss - 1)->current_move;
  if (prev.is_ok()) {
    const Square to = prev.to_sq();
    const Piece pc = pos.piece_on(to);
    gravity_update((*(ss - 2)->cont_correction)[pc][to], bonus * 130 / 128, CORRECTION_HISTORY_BOUND);
    gravity_update((*(ss - 4)->cont_correction)[pc][to], bonus * 70 / 128, CORRECTION_HISTORY_BOUND);
    gravity_update((*(ss - 6)->cont_correction)[pc][to], bonus * 35 / 128, CORRECTION_HISTORY_BOUND);
  }
}

}  // namespace Tarnwick
