// Random openings: the Chess960 start positions, reproducibility by seed,
// opening length and the Chess960 share.
#include <deque>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bitboard.h"
#include "core/movegen.h"
#include "core/position.h"
#include "uci/openings.h"

using namespace Tarnwick;

namespace {

class OpeningsTest : public testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the bitboard and position tables are in
  // place when a FEN is read.
  static void SetUpTestSuite() {
    init_bitboards();
    Position::init();
  }
};

// Each call builds its own generator and draws from its beginning, so two calls with equal
// settings and seed must return equal lists.
std::vector<Opening> draw_openings(const OpeningSettings& settings, std::uint64_t seed, int n) {
  OpeningGenerator generator(settings, seed);
  std::vector<Opening> out;
  for (int i = 0; i < n; ++i) out.push_back(generator.next());
  return out;
}

}  // namespace

TEST_F(OpeningsTest, Chess960StartPositionsAreTheNineHundredSixtyDistinctOnes) {
  // Castling rights are written as rook files, so the classical setup reads HAha here instead of
  // KQkq.
  EXPECT_EQ(chess960_start_fen(518), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1");
  EXPECT_EQ(chess960_start_fen(0), "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1");
  EXPECT_EQ(chess960_start_fen(959), "rkrnnqbb/pppppppp/8/8/8/8/PPPPPPPP/RKRNNQBB w CAca - 0 1");

  std::set<std::string> seen;
  for (int i = 0; i < 960; ++i) {
    const std::string fen = chess960_start_fen(i);
    StateInfo st;
    Position pos;
    ASSERT_FALSE(pos.set_from_fen(fen, true, st)) << fen;
    EXPECT_EQ(pos.fen(), fen);
    EXPECT_EQ(pos.castling_rights(), ANY_CASTLING) << fen;
    // Bishops on squares of both colours, the king between the rooks.
    const Bitboard bishops = pos.pieces(WHITE, BISHOP);
    // Adding the rank (square / 8) to the square number gives a sum whose parity is that of file
    // plus rank, the square's colour. Bishops on c1 (2) and f1 (5) sum to 7, which is odd, so the
    // colours differ.
    EXPECT_EQ((lsb(bishops) + lsb(bishops) / 8 + msb(bishops) + msb(bishops) / 8) % 2, 1) << fen;
    const Bitboard rooks = pos.pieces(WHITE, ROOK);
    EXPECT_LT(lsb(rooks), pos.king_square(WHITE)) << fen;
    EXPECT_GT(msb(rooks), pos.king_square(WHITE)) << fen;
    seen.insert(fen);
  }
  // The set drops duplicates, so a size of 960 proves that no two indices share a position.
  EXPECT_EQ(seen.size(), 960u);
}

TEST_F(OpeningsTest, OpeningsAreReproducibleLegalAndOfTheRequestedKind) {
  OpeningSettings settings;
  settings.plies = 9;
  settings.plies_spread = 3;
  settings.chess960_percent = 30;

  const std::vector<Opening> a = draw_openings(settings, 42, 200);
  const std::vector<Opening> b = draw_openings(settings, 42, 200);
  const std::vector<Opening> c = draw_openings(settings, 43, 200);
  int differing = 0, chess960 = 0;
  std::set<int> lengths;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].fen, b[i].fen);
    EXPECT_EQ(a[i].chess960, b[i].chess960);
    // Counts places where seeds 42 and 43 disagree; up to nine chance matches in 200 are tolerated
    // below.
    differing += a[i].fen != c[i].fen;
    chess960 += a[i].chess960;

    StateInfo st;
    Position pos;
    ASSERT_FALSE(pos.set_from_fen(a[i].fen, a[i].chess960, st)) << a[i].fen;
    // An opening must leave a move to play, so none may end in mate or stalemate.
    EXPECT_FALSE(MoveList(pos).empty()) << a[i].fen;
    lengths.insert(pos.game_ply());
  }
  EXPECT_GT(differing, 190);
  // 30 percent of 200 draws is about 60; the bounds leave 30 on either side for chance.
  EXPECT_GT(chess960, 30);
  EXPECT_LT(chess960, 90);
  // 9 plies with a spread of 3 gives 6 to 12. Set equality demands that every one of these lengths
  // turns up and nothing outside them.
  EXPECT_EQ(lengths, (std::set<int>{6, 7, 8, 9, 10, 11, 12}));

  settings.chess960_percent = 0;
  for (const Opening& o : draw_openings(settings, 5, 50)) EXPECT_FALSE(o.chess960);
  settings.chess960_percent = 100;
  for (const Opening& o : draw_openings(settings, 5, 50)) EXPECT_TRUE(o.chess960);
}
