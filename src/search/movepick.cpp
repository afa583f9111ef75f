/*
 * Runs a state machine that yields one move per call. The constructor picks the entry stage, each
 * INIT stage generates, scores and sorts a batch, and the stage after it hands the batch out;
 * stages advance by ++stage, so the order of the enum matters. All batches share the array
 * `moves`: rejected captures are packed at its front, quiets are generated behind them, and
 * rejected quiets are packed next, so the last stage walks one range. The table move comes first
 * and is skipped when a generator produces it again. The position must be back at the node's own
 * state at every call.
 */
#include "search/movepick.h"

#include <climits>

#include "core/movegen.h"
#include "core/position.h"
#include "search/parameters.h"

namespace Tarnwick {

using namespace Search;  // the tuned numbers of parameters.h

// `sorted_end` is the last element of the sorted front, which starts as the first element whatever
// its score. With limit 0, scores 5, -3, 7 become 7, 5, -3: the -3 is moved into the slot of the
// 7. Empty and one-element ranges are left alone.
void partial_insertion_sort(ScoredMove* begin, ScoredMove* end, int limit) {
  for (ScoredMove *sorted_end = begin, *p = begin + 1; p < end; ++p)
    if (p->score >= limit) {
      const ScoredMove moving = *p;
      *p = *++sorted_end;
      ScoredMove* q = sorted_end;
      for (; q != begin && (q - 1)->score < moving.score; --q) *q = *(q - 1);
      *q = moving;
    }
}

namespace {

// Runs a generator into a plain move buffer and copies the words into the
// selector's scored records starting at `out`.
template <typename Generator>
ScoredMove* generate_into(const Position& pos, ScoredMove* out, Generator generate) {
  // Raw storage, so that the buffer is not zeroed at every generation.
  alignas(Move) unsigned char storage[MoveSelector::CAPACITY * sizeof(Move)];
  Move* const buffer = reinterpret_cast<Move*>(storage);
  const Move* end = generate(pos, buffer);
  for (const Move* m = buffer; m != end; ++m) *out++ = ScoredMove{*m, 0};
  return out;
}

}  // namespace

MoveSelector::MoveSelector(const Position& position, Move table_move, Depth search_depth, const QuietHistory* quiet,
                           const EarlyPlyHistory* early_ply, const CaptureHistory* capture,
                           const PieceToHistory* const* cont, const NodeSharedHistories* node_histories,
                           int search_ply)
    : pos(position),
      quiet_history(quiet),
      early_ply_history(early_ply),
      capture_history(capture),
      continuation(cont),
      shared(node_histories),
      tt_move(table_move),
      depth(search_depth),
      ply(search_ply) {
  stage = pos.checkers() ? EVASION_TT : depth > 0 ? MAIN_TT : QSEARCH_TT;
  // Each table-move stage is followed directly by its INIT stage, so one step skips a missing or
  // illegal table move.
  if (tt_move == MOVE_NONE || !pos.is_legal_move(tt_move)) ++stage;
}

MoveSelector::MoveSelector(const Position& position, Move table_move, Value see_threshold,
                           const CaptureHistory* capture)
    : pos(position), capture_history(capture), tt_move(table_move), threshold(see_threshold) {
  stage = PROBCUT_TT;
  // The quiet, continuation and shared tables stay null here, which works because the ProbCut
  // stages score captures only.
  if (tt_move == MOVE_NONE || !pos.is_tactical(tt_move) || !pos.is_legal_move(tt_move)) ++stage;
}

void MoveSelector::score_captures(ScoredMove* begin, ScoredMove* end) {
  for (ScoredMove* sm = begin; sm != end; ++sm) {
    const Square to = sm->move.to_sq();
    const Piece victim = pos.piece_on(to);
    sm->score = CAPTURE_VICTIM_WEIGHT * piece_value[victim] +
                (*capture_history)[pos.moved_piece(sm->move)][to][type_of(victim)];
  }
}

void MoveSelector::score_evasions(ScoredMove* begin, ScoredMove* end) {
  const Color us = pos.side_to_move();
  for (ScoredMove* sm = begin; sm != end; ++sm) {
    const Move m = sm->move;
    if (pos.is_tactical(m))
      sm->score = piece_value[pos.piece_on(m.to_sq())] + EVASION_CAPTURE_BONUS;
    else
      sm->score = (*quiet_history)[us][m.raw()] + (*continuation[0])[pos.moved_piece(m)][m.to_sq()];
  }
}

void MoveSelector::score_quiets(ScoredMove* begin, ScoredMove* end) {
  const Color us = pos.side_to_move();
  const PieceToHistory& pawn_history = shared->pawn_row(pos.pawn_key());

  // Squares attacked by lesser enemy pieces, as seen by each moving type.
  const Bitboard* attacks = pos.enemy_attacks();
  const Bitboard by_pawns = attacks[PAWN];
  const Bitboard by_minors = by_pawns | attacks[KNIGHT] | attacks[BISHOP];
  const Bitboard by_rooks = by_minors | attacks[ROOK];

  for (ScoredMove* sm = begin; sm != end; ++sm) {
    const Move m = sm->move;
    const Piece pc = pos.moved_piece(m);
    const PieceType pt = type_of(pc);
    const Square from = m.from_sq(), to = m.to_sq();

    int score =
        QUIET_ORDER_HISTORY_WEIGHT * (*quiet_history)[us][m.raw()] + QUIET_ORDER_PAWN_WEIGHT * pawn_history[pc][to];
    // Index n is the move n + 1 plies back. Index 4 is left out, matching the update links, which
    // have none at five plies.
    score += (*continuation[0])[pc][to] + (*continuation[1])[pc][to] + (*continuation[2])[pc][to] +
             (*continuation[3])[pc][to] + (*continuation[5])[pc][to];

    if ((pos.check_squares(pt) & square_bb(to)) && pos.see_ge(m, QUIET_CHECK_SEE_MARGIN)) score += QUIET_CHECK_BONUS;

    const Bitboard threatened = pt == KNIGHT || pt == BISHOP ? by_pawns
                                : pt == ROOK                 ? by_minors
                                : pt == QUEEN                ? by_rooks
                                                             : 0;
    // The bracket is +1 for leaving a threatened square for an unthreatened one, -1 for the
    // reverse, and 0 when both or neither are threatened. Pawns and kings have an empty set, so
    // they get 0.
    score += QUIET_THREAT_WEIGHT * piece_value[pt] *
             (bool(threatened & square_bb(from)) + !(threatened & square_bb(to)) - 1);

    if (ply <= EARLY_PLY_ORDER_MAX_PLY)
      score += EARLY_PLY_ORDER_WEIGHT * (*early_ply_history)[ply][m.raw()] / (ply + 1);
    sm->score = score;
  }
}

void MoveSelector::remove_remaining_quiets() {
  // Among the good quiets this ends the loop at once and leaves only bad captures for the next
  // stage; among the bad moves it cuts off the quiet tail. In other stages nothing happens, as the
  // quiet pointers may not be set yet.
  if (stage == GOOD_QUIET || stage == BAD_MOVES) end_cur = end_bad_quiets = end_bad_captures;
}

Move MoveSelector::next_move() {
  for (;;) switch (stage) {
      case MAIN_TT:
      case EVASION_TT:
      case QSEARCH_TT:
      case PROBCUT_TT:
        ++stage;
        return tt_move;

      case CAPTURE_INIT:
      case PROBCUT_INIT:
      case QCAPTURE_INIT:
        cur = end_bad_captures = moves;
        end_cur = generate_into(pos, moves, generate_captures);
        score_captures(cur, end_cur);
        partial_insertion_sort(cur, end_cur, INT_MIN);
        ++stage;
        break;

      case EVASION_INIT:
        cur = moves;
        end_cur = generate_into(pos, moves, generate_evasions);
        score_evasions(cur, end_cur);
        partial_insertion_sort(cur, end_cur, INT_MIN);
        ++stage;
        break;

      case GOOD_CAPTURE:
        while (cur < end_cur) {
          const ScoredMove sm = *cur++;
          if (sm.move == tt_move) continue;
          // A higher score tolerates a larger loss: 1800 passes down to an exchange result of
          // -100.
          if (pos.see_ge(sm.move, -sm.score / GOOD_CAPTURE_SEE_DIVISOR)) return sm.move;
          *end_bad_captures++ = sm;  // kept for the bad-move stage
        }
        begin_bad_quiets = end_bad_quiets = end_bad_captures;
        // The flag is read only here, so setting it later does not remove quiets already
        // generated.
        if (skip_quiet_moves) {
          stage = BAD_MOVES;
          cur = moves;
          end_cur = end_bad_captures;
        } else {
          // Quiets overwrite the captures already handed out, but not the bad ones packed before
          // this point.
          cur = end_bad_captures;
          end_cur = generate_into(pos, cur, generate_quiets);
          score_quiets(cur, end_cur);
          // At depth 3 the limit is -10680, so quiets from there down to GOOD_QUIET_MIN stay
          // unsorted yet are still returned as good. From depth 4 on, every good quiet is sorted.
          partial_insertion_sort(cur, end_cur, -QUIET_SORT_LIMIT * depth);
          stage = GOOD_QUIET;
        }
        break;

      case GOOD_QUIET:
        while (cur < end_cur) {
          const ScoredMove sm = *cur++;
          if (sm.move == tt_move) continue;
          if (sm.score >= GOOD_QUIET_MIN) return sm.move;
          *end_bad_quiets++ = sm;  // behind the bad captures
        }
        // Bad captures and bad quiets lie next to each other.
        stage = BAD_MOVES;
        cur = moves;
        end_cur = end_bad_quiets;
        break;

      case BAD_MOVES:
      case QCAPTURE:
      case EVASION:
        while (cur < end_cur) {
          const Move m = (cur++)->move;
          if (m != tt_move) return m;
        }
        stage = DONE;
        break;

      case PROBCUT:
        while (cur < end_cur) {
          const Move m = (cur++)->move;
          // The exchange test runs only when a move is about to be handed out, so moves never
          // asked for cost nothing.
          if (m != tt_move && pos.see_ge(m, threshold)) return m;
        }
        stage = DONE;
        break;

      case DONE:
        return MOVE_NONE;
    }
}

}  // namespace Tarnwick
