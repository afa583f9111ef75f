/*
 * Checks the FEN reader and writer of Position against each other: which texts are refused and
 * with what message, what accepted texts become when written back, and whether positions reached
 * by play survive the trip. The fixture's two helpers each read into a fresh position, one giving
 * the refusal message and the other the rewritten text. The last test plays random games and
 * compares the hash keys too, which the text alone would not show.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/movegen.h"
#include "core/position.h"
#include "test_positions.h"

using namespace Tarnwick;

namespace {

class FenTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the shared tables are ready when any test
  // sets up a position.
  static void SetUpTestSuite() {
    init_bitboards();
    Position::init();
  }

  // Gives the reader's message when the text is refused and an empty one when it is accepted.
  static std::string error_of(const std::string& fen, bool chess960 = false) {
    Position pos;
    StateInfo st;
    auto error = pos.set_from_fen(fen, chess960, st);
    return error ? error->what() : "";
  }

  // FEN written back after reading.
  static std::string rewritten(const std::string& fen, bool chess960 = false) {
    Position pos;
    StateInfo st;
    auto error = pos.set_from_fen(fen, chess960, st);
    // The streamed message is evaluated only when the check fails, so error is not dereferenced
    // after a successful read.
    EXPECT_FALSE(error) << fen << ": " << error->what();
    return pos.fen();
  }
};

// Board field only: each case appends the fields it needs, and used alone it is a text that ends
// too early.
const std::string K = "4k3/8/8/8/8/8/8/4K3";  // bare kings

}  // namespace

TEST_F(FenTest, MalformedTextsGetTheirExactMessage) {
  struct Case {
    std::string fen, message;
  };
  // File overruns: in "44p" the skips 4+4 fill the rank, so the pawn has no file left. Piece
  // limits: eight pawns with two queens are only 11 men with the king, but the second queen would
  // need a promoted pawn; seven pawns with four bishops need 7+2 = 9 pawns. The order of the
  // checks matters as well: the text with a pawn on a8 also lacks a white king, yet the pawn is
  // what gets reported.
  const std::vector<Case> cases = {
      {"", "Invalid FEN. Unexpected end of stream."},
      {K, "Invalid FEN. Unexpected end of stream."},
      {"4k3/8/8/8/8/8/4K3 w - - 0 1", "Invalid FEN. Board state encoding ended but cursor not at end."},
      {"4k3/8/8/8/8/8/8/4K2 w - - 0 1", "Invalid FEN. Board state encoding ended but cursor not at end."},
      {"4k3/8/8/0/8/8/8/4K3 w - - 0 1", "Invalid FEN. Invalid number of squares to skip."},
      {"4k3/9/8/8/8/8/8/4K3 w - - 0 1", "Invalid FEN. Invalid number of squares to skip."},
      {"4k3/44p/8/8/8/8/8/4K3 w - - 0 1", "Invalid FEN. Invalid file reached."},
      {"4k3/441/8/8/8/8/8/4K3 w - - 0 1", "Invalid FEN. Invalid file reached."},
      {"4k3/8x/8/8/8/8/8/4K3 w - - 0 1", "Invalid FEN. Invalid file reached."},
      {"4k3/7/8/8/8/8/8/4K3 w - - 0 1", "Invalid FEN. Trying to end rank when not at the end of it."},
      {"4k3/8/8/8/8/8/8/4K3/ w - - 0 1", "Invalid FEN. Invalid rank reached."},
      {"4k3/8/8/8/x7/8/8/4K3 w - - 0 1", "Invalid FEN. Invalid piece: x"},
      {"nnnnnnnn/nnnnnnnn/nnnnnnnn/nnnnnnnn/n7/8/8/8 w - - 0 1", "Invalid FEN. More than 32 pieces on the board."},
      {"P3k3/8/8/8/8/8/8/8 w - - 0 1", "Unsupported position. Pawns on the first or eighth rank."},
      {"8/8/8/8/8/8/8/8 w - - 0 1", "Unsupported position. Incorrect number of kings."},
      {"4k3/8/8/8/8/8/8/3KK3 w - - 0 1", "Unsupported position. Incorrect number of kings."},
      {"4k3/pppppppp/p7/8/8/8/8/4K3 w - - 0 1", "Unsupported position. BLACK has more than 8 pawns."},
      {"4k3/8/8/8/8/8/PPPPPPPP/QQ2K3 w - - 0 1", "Unsupported position. Too many pieces for WHITE."},
      {"4k3/ppppppp1/bbbb4/8/8/8/8/4K3 w - - 0 1", "Unsupported position. Too many pieces for BLACK."},
      {K + " ", "Invalid FEN. Unexpected end of stream."},
      {K + "  w - - 0 1", "Invalid FEN. Invalid side to move:  "},
      {K + " x - - 0 1", "Invalid FEN. Invalid side to move: x"},
      {K + " w", "Invalid FEN. Expected whitespace after side to move."},
      {K + " wKQ - 0 1", "Invalid FEN. Expected whitespace after side to move."},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkqK - 0 1", "Invalid FEN. Maximum of 4 castling rights can be specified."},
      {"4k3/8/8/8/8/8/8/4K3 w KQkqA - 0 1", "Invalid FEN. Maximum of 4 castling rights can be specified."},
      {"r3k2r/8/8/8/8/8/8/R3K2R w Kx - 0 1", "Invalid FEN. Expected castling rights. Got: X"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w K- - 0 1", "Invalid FEN. Expected castling rights. Got: -"},
      {K + " w - e3 0 1", "Invalid FEN. Invalid en-passant square."},
      {K + " b - e6 0 1", "Invalid FEN. Invalid en-passant square."},
      {K + " w - i6 0 1", "Invalid FEN. Invalid en-passant square."},
      {K + " w - e", "Invalid FEN. Unexpected end of stream."},
      {K + " w - - 32768 1", "Unsupported position. Rule50 counter out of range."},
      {K + " w - - -1 1", "Unsupported position. Rule50 counter out of range."},
      {K + " w - - 0 100001", "Unsupported position. Game ply out of range."},
      {"4k3/8/8/8/8/8/8/4R1K1 w - - 0 1", "Unsupported position. King can be captured."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.fen), c.message) << c.fen;
}

TEST_F(FenTest, LenientCornersAreAcceptedAndNormalised) {
  struct Case {
    std::string in, out;
  };
  // Comparing the written text shows what the reader kept. In the rank pin case e5xd6 would take
  // both pawns off the fifth rank and open the line from the rook on h5 to the king on a5, so the
  // square is dropped although a pawn stands ready to capture.
  const std::vector<Case> cases = {
      // Missing counters read as 0: move number 0 gives game ply 0 (white) or 1 (black).
      {K + " w -", K + " w - - 0 1"},
      {K + " b - -", K + " b - - 0 1"},
      {K + " w - - 0 100000", K + " w - - 0 100000"},
      // Move numbers below 1 count as 1, also one past the reader's type.
      {K + " w - - 0 -5", K + " w - - 0 1"},
      {K + " b - - 0 -99999999999999999999", K + " b - - 0 1"},
      // Extra spaces after a '-' castling field.
      {K + " w -    - 3 9", K + " w - - 3 9"},
      // Castling letters without their rook or king are dropped silently.
      {"r3k2r/8/8/8/8/8/8/4K3 w KQkq - 0 1", "r3k2r/8/8/8/8/8/8/4K3 w kq - 0 1"},
      {"r3k3/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "r3k3/8/8/8/8/8/8/R3K2R b KQq - 0 1"},
      // An en-passant square without a legal capture is dropped, one with it kept.
      {"4k3/8/8/3p4/8/8/8/4K3 w - d6 0 1", "4k3/8/8/3p4/8/8/8/4K3 w - - 0 1"},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1"},
      {"4k3/8/8/K2pP2r/8/8/8/8 w - d6 0 1", "4k3/8/8/K2pP2r/8/8/8/8 w - - 0 1"},  // rank pin after capture
      {"4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1", "4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1"},
      {"4k3/8/8/8/3Pp3/8/3P4/4K3 b - d3 0 1", "4k3/8/8/8/3Pp3/8/3P4/4K3 b - - 0 1"},  // origin occupied
  };
  for (const auto& c : cases) EXPECT_EQ(rewritten(c.in), c.out) << c.in;
}

TEST_F(FenTest, CountersAtTheLimitsStillWriteReadableFens) {
  // Quiet moves from the reader's largest counters: the written FEN must read back.
  Position pos;
  // One record for the start and one for each of the three moves, allocated up front so that none
  // changes its address during play.
  std::vector<StateInfo> states(4);
  ASSERT_FALSE(pos.set_from_fen("4k3/8/8/8/8/8/8/R3K3 b - - 32767 100000", false, states[0]));
  int ply = 0;
  for (const char* text : {"e8d8", "a1a2", "d8e8"}) {
    // Matched by from and to square, which is enough as no promotion can occur here. A text that
    // fits no legal move leaves MOVE_NONE and stops the test before do_move.
    Move m = MOVE_NONE;
    for (Move legal : MoveList(pos))
      if (square_name(legal.from_sq()) + square_name(legal.to_sq()) == text) m = legal;
    ASSERT_NE(m, MOVE_NONE) << text;
    pos.do_move(m, states[++ply]);
    EXPECT_EQ(error_of(pos.fen()), "") << pos.fen();
  }
  // Three quiet plies would bring the counters to 32770 and, after two black moves, 100002. Both
  // are beyond what the reader accepts, so they have to stay at their limits.
  EXPECT_EQ(pos.fen(), "4k3/8/8/8/8/8/R7/4K3 w - - 32767 100000");
}

TEST_F(FenTest, CastlingNotationFollowsTheMode) {
  // Shredder letters and standard letters name the same rooks.
  const std::string fen960 = "1r2k1r1/8/8/8/8/8/8/R2K3R w AHbg - 0 1";
  // Written with the king side first, whatever the order in the input: AH becomes HA and bg
  // becomes gb.
  EXPECT_EQ(rewritten(fen960, true), "1r2k1r1/8/8/8/8/8/8/R2K3R w HAgb - 0 1");
  EXPECT_EQ(rewritten(fen960, false), "1r2k1r1/8/8/8/8/8/8/R2K3R w KQkq - 0 1");
  EXPECT_EQ(rewritten("1r2k1r1/8/8/8/8/8/8/R2K3R w KQkq - 0 1", true), "1r2k1r1/8/8/8/8/8/8/R2K3R w HAgb - 0 1");
  // A king on its a- or h-file takes no file letters.
  EXPECT_EQ(rewritten("1k6/8/8/8/8/8/8/R6K w A - 0 1", true), "1k6/8/8/8/8/8/8/R6K w - - 0 1");
}

TEST_F(FenTest, WriteReadRoundTripsAndDoubleFlipOnPlayedPositions) {
  // The fixed seed repeats the same choices on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (const auto& [start, chess960] : TestPositions::RULE_RICH_STARTS) {
    Position pos;
    // Index 0 holds the start and the loop uses at most index 119, so 200 records are enough.
    std::vector<StateInfo> states(200);
    ASSERT_FALSE(pos.set_from_fen(start, chess960, states[0]));
    for (int ply = 1; ply < 120; ++ply) {
      MoveList moves(pos);
      // A finished game has no moves, and the modulo below must not divide by zero.
      if (moves.empty()) break;
      pos.do_move(moves.moves[rng() % moves.size()], states[ply]);

      const std::string fen = pos.fen();
      Position copy;
      StateInfo st;
      ASSERT_FALSE(copy.set_from_fen(fen, chess960, st)) << fen;
      EXPECT_EQ(copy.fen(), fen);
      // The played position got its key through do_move, the copy by reading the text; both ways
      // must agree.
      EXPECT_EQ(copy.key(), pos.key()) << fen;

      // Flipping swaps the colours, so White's pawns in the copy are counted against Black's in
      // the original. A second flip must restore both text and key.
      ASSERT_FALSE(copy.flip()) << fen;
      EXPECT_EQ(copy.side_to_move(), opponent(pos.side_to_move()));
      EXPECT_EQ(copy.count(W_PAWN), pos.count(B_PAWN));
      ASSERT_FALSE(copy.flip()) << fen;
      EXPECT_EQ(copy.fen(), fen);
      EXPECT_EQ(copy.key(), pos.key()) << fen;
    }
  }
}
