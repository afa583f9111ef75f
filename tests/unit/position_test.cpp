/*
 * Checks that a position updated move by move stays identical to one read afresh from its FEN.
 * Random games mix moves, take-backs and null moves and compare after every step, then unwind to
 * the start. Two table-driven tests look closer at single moves: the change record that do_move
 * fills in, and when a double push sets an en-passant square. The position works on StateInfo
 * objects owned by the test, so these must outlive their use by it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "core/movegen.h"
#include "core/position.h"
#include "test_positions.h"

using namespace Tarnwick;

namespace {

class PositionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_bitboards();
    Position::init();
  }
};

// Every field that set_from_fen computes must equal the incrementally kept one.
// A null move does not advance the game ply, so after one the ply is not compared.
void expect_same_as_fresh(const Position& pos, const std::string& context, bool after_null = false) {
  Position fresh;
  StateInfo st;
  const std::string fen = pos.fen();
  // Failing here leaves only this helper; the caller has to look at HasFailure to stop as well.
  ASSERT_FALSE(fresh.set_from_fen(fen, pos.is_chess960(), st)) << fen;
  // Adds the step and FEN to each failure message below, since the comparisons themselves print
  // only values.
  SCOPED_TRACE(context + " " + fen);

  for (Square s = 0; s < 64; ++s) ASSERT_EQ(pos.piece_on(s), fresh.piece_on(s)) << square_name(s);
  for (PieceType pt = 0; pt < PIECE_TYPE_NB; ++pt) EXPECT_EQ(pos.pieces_by_type(pt), fresh.pieces_by_type(pt));
  for (Piece pc = 0; pc < PIECE_NB; ++pc) EXPECT_EQ(pos.count(pc), fresh.count(pc)) << int(pc);
  EXPECT_EQ(pos.side_to_move(), fresh.side_to_move());
  if (!after_null) {
    EXPECT_EQ(pos.game_ply(), fresh.game_ply());
  }
  // Masks of rights already lost are no longer read.
  for (Square s = 0; s < 64; ++s)
    EXPECT_EQ(pos.castling_mask(s) & pos.castling_rights(), fresh.castling_mask(s)) << square_name(s);

  // These are the values do_move carries from state to state. The keys matter most: a wrong
  // incremental update leaves the board correct and shows up only here.
  const StateInfo& a = *pos.state();
  const StateInfo& b = *fresh.state();
  EXPECT_EQ(a.key, b.key);
  EXPECT_EQ(a.material_key, b.material_key);
  EXPECT_EQ(a.pawn_key, b.pawn_key);
  EXPECT_EQ(a.minor_piece_key, b.minor_piece_key);
  for (Color c : {WHITE, BLACK}) {
    EXPECT_EQ(a.non_pawn_key[c], b.non_pawn_key[c]);
    EXPECT_EQ(a.non_pawn_material[c], b.non_pawn_material[c]);
    EXPECT_EQ(a.blockers_for_king[c], b.blockers_for_king[c]);
    EXPECT_EQ(a.pinners[c], b.pinners[c]);
  }
  EXPECT_EQ(a.castling_rights, b.castling_rights);
  EXPECT_EQ(a.rule50, b.rule50);
  EXPECT_EQ(a.ep_square, b.ep_square);
  EXPECT_EQ(a.checkers, b.checkers);
  for (int i = 0; i < PIECE_TYPE_NB; ++i) EXPECT_EQ(a.check_squares[i], b.check_squares[i]);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(pos.enemy_attacks()[i], fresh.enemy_attacks()[i]);
  EXPECT_EQ(pos.table_key(), fresh.table_key());
}


}  // namespace

// Random games with take-backs and null moves: after every step the position
// equals a fresh reading of its own FEN, and unwinding restores every start.
TEST_F(PositionTest, MovesTakeBacksAndNullMovesKeepEveryFieldExact) {
  // The engine's output for a given seed is fixed by the standard, and plain remainders are used
  // instead of library distributions, so a failing game can be replayed.
  std::mt19937 rng(2024);
  for (const auto& [start, chess960] : TestPositions::RULE_RICH_STARTS) {
    for (int game = 0; game < 6; ++game) {
      Position pos;
      // A deque, because adding or removing at its end leaves the other elements where they are; a
      // growing vector would move states the position still refers to.
      std::deque<StateInfo> states(1);
      ASSERT_FALSE(pos.set_from_fen(start, chess960, states.back()));
      const std::string start_fen = pos.fen();
      const Key start_key = pos.key();
      // Kept in step with states, which holds one element more for the starting position. Every
      // branch below pushes or pops both.
      std::vector<Move> made;  // MOVE_NULL for null moves

      for (int step = 0; step < 80; ++step) {
        // 0 and 1 take back, 2 plays a null move, 3 to 9 play a random legal move. A draw that
        // cannot be used, such as a take-back with nothing made or a null move while in check or
        // right after another, also falls through to a legal move.
        const unsigned r = rng() % 10;
        if (r < 2 && !made.empty()) {
          (made.back() == MOVE_NULL) ? pos.undo_null_move() : pos.undo_move(made.back());
          // Popped only after the undo, which needs the move and leaves the newest state.
          made.pop_back();
          states.pop_back();
        } else if (r == 2 && !pos.checkers() && (made.empty() || made.back() != MOVE_NULL)) {
          states.emplace_back();
          pos.do_null_move(states.back());
          made.push_back(MOVE_NULL);
        } else {
          MoveList moves(pos);
          // Mate or stalemate ends the game early; the unwinding below still runs.
          if (moves.empty()) break;
          const Move m = moves.moves[rng() % moves.size()];
          // Has to be asked before the move is made; the checkers found afterwards confirm or
          // refute it.
          const bool check = pos.gives_check(m);
          states.emplace_back();
          pos.do_move(m, states.back());
          EXPECT_EQ(check, bool(pos.checkers()));
          made.push_back(m);
        }
        // Looks for a null move anywhere in the line, not just at its end: the game ply keeps
        // lagging until that null move is taken back.
        expect_same_as_fresh(pos, "step " + std::to_string(step),
                             std::find(made.begin(), made.end(), MOVE_NULL) != made.end());
        // One wrong field would spoil all later steps, so the first failure ends the test.
        if (HasFailure()) return;
      }
      while (!made.empty()) {
        (made.back() == MOVE_NULL) ? pos.undo_null_move() : pos.undo_move(made.back());
        made.pop_back();
        states.pop_back();
      }
      EXPECT_EQ(pos.fen(), start_fen);
      EXPECT_EQ(pos.key(), start_key);
      expect_same_as_fresh(pos, "unwound");
    }
  }
}

// Plays one move of each kind and checks the record of what left and entered the board, then the
// position itself before and after taking the move back.
TEST_F(PositionTest, BoardChangeDescribesTheMove) {
  struct Case {
    std::string fen;
    bool chess960;
    Move move;
    Piece moved;
    Square to, removed_sq, added_sq;
    Piece removed, added;
  };
  // Squares count from a1 = 0 by file and then rank, so d5 is 3 + 8 * 4 = 35.
  const Square e1 = 4, f1 = 5, g1 = 6, h1 = 7, d5 = 35, e5 = 36, d6 = 43, b7 = 49, a8 = 56;
  // Castling is encoded as the king moving onto its own rook, so e1h1 has g1 as the king's target
  // while the rook is removed from h1 and added on f1. A promoting pawn has no target square; on
  // a8 the captured rook is removed and the knight added. En passant removes the pawn from d5, not
  // from the target d6.
  const Case cases[] = {
      {"4k3/8/8/8/8/8/8/4K2R w H - 0 1", true, Move::make<CASTLING>(e1, h1), W_KING, g1, h1, f1, W_ROOK, W_ROOK},
      // King and rook swap squares.
      {"4k3/8/8/8/8/8/8/5KR1 w G - 0 1", true, Move::make<CASTLING>(f1, g1), W_KING, g1, g1, f1, W_ROOK, W_ROOK},
      {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", false, Move::make<PROMOTION>(b7, a8, KNIGHT), W_PAWN, NO_SQUARE, a8, a8,
       B_ROOK, W_KNIGHT},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", false, Move::make<EN_PASSANT>(e5, d6), W_PAWN, d6, d5, NO_SQUARE, B_PAWN,
       NO_PIECE},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", false, Move(e1, f1), W_KING, f1, NO_SQUARE, NO_SQUARE, NO_PIECE, NO_PIECE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fen);
    Position pos;
    StateInfo st, next;
    ASSERT_FALSE(pos.set_from_fen(c.fen, c.chess960, st));
    // Guards the table itself: a move encoded wrongly would otherwise be played as if it were
    // legal.
    ASSERT_TRUE(MoveList(pos).contains(c.move));
    BoardChange change;
    // Fills the record with a pattern so that a field do_move fails to write cannot match by luck.
    // Only threat_count gets a real value beforehand.
    std::memset(&change, 0xAB, sizeof change);
    change.threat_count = 0;
    // Copied before the move, because pos has only the new pawns afterwards.
    const Bitboard white_pawns = pos.pieces(WHITE, PAWN), black_pawns = pos.pieces(BLACK, PAWN);
    pos.do_move(c.move, next, pos.gives_check(c.move), change);
    EXPECT_EQ(change.moved_piece, c.moved);
    EXPECT_EQ(change.from, c.move.from_sq());
    EXPECT_EQ(change.to, c.to);
    EXPECT_EQ(change.removed_square, c.removed_sq);
    EXPECT_EQ(change.added_square, c.added_sq);
    // Without a removed square the piece field carries no meaning and may still hold the fill
    // pattern; the same goes for the added piece.
    if (c.removed_sq != NO_SQUARE) {
      EXPECT_EQ(change.removed_piece, c.removed);
    }
    if (c.added_sq != NO_SQUARE) {
      EXPECT_EQ(change.added_piece, c.added);
    }
    EXPECT_EQ(change.pawns_before[WHITE], white_pawns);
    EXPECT_EQ(change.pawns_before[BLACK], black_pawns);
    EXPECT_EQ(change.pawns_after[WHITE], pos.pieces(WHITE, PAWN));
    EXPECT_EQ(change.pawns_after[BLACK], pos.pieces(BLACK, PAWN));
    expect_same_as_fresh(pos, "after");
    pos.undo_move(c.move);
    EXPECT_EQ(pos.fen(), c.fen);
    expect_same_as_fresh(pos, "undone");
  }
}

TEST_F(PositionTest, DoublePushSetsEnPassantOnlyWhenACaptureIsLegal) {
  struct Case {
    std::string fen;
    Move move;
    bool ep_expected;
  };
  const Square e2 = 12, e4 = 28;
  // In the second row e2e4 opens the diagonal d1 to h5, and capturing on e3 would not block that
  // check. In the third, f4xe3 takes both e4 and f4 off the fourth rank, exposing the king on a4
  // to the rook on h4.
  const Case cases[] = {
      {"4k3/8/8/8/5p2/8/4P3/4K3 w - - 0 1", Move(e2, e4), true},
      {"8/8/8/7k/5p2/8/4P3/3BK3 w - - 0 1", Move(e2, e4), false},  // the push uncovers a check
      {"8/8/8/8/k4p1R/8/4P3/4K3 w - - 0 1", Move(e2, e4), false},  // capturing would open the rank
      {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", Move(e2, e4), false},    // nobody can capture
  };
  for (const auto& c : cases) {
    Position pos;
    StateInfo st, next;
    ASSERT_FALSE(pos.set_from_fen(c.fen, false, st)) << c.fen;
    pos.do_move(c.move, next);
    // Only the presence of the square is compared; the rows expecting none still make a double
    // push.
    EXPECT_EQ(pos.ep_square() != NO_SQUARE, c.ep_expected) << c.fen;
  }
}
