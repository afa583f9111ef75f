/*
 * Compares the number of move sequences from fixed positions with known counts, which exposes
 * errors in move generation and in making and taking back moves. Two tables, one for standard
 * chess and one for Chess960, feed a common check that walks depth by depth. Each table is run
 * twice: to depth 4, and to the greatest depth whose count fits a node budget.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/movegen.h"
#include "core/position.h"

using namespace Tarnwick;

namespace {

struct PerftCase {
  std::string fen;
  bool chess960;
  // counts[0] belongs to depth 1, so the count for depth d is counts[d - 1].
  std::vector<std::uint64_t> counts;  // depth 1, 2, ...
};

class PerftTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_bitboards();
    Position::init();
  }

  // Checks every depth up to max_depth (or the number of known counts).
  static void check(const PerftCase& c, int max_depth) {
    Position pos;
    StateInfo st;
    // A failed ASSERT returns from check only, so the loop in the calling test goes on with the
    // next position.
    ASSERT_FALSE(pos.set_from_fen(c.fen, c.chess960, st)) << c.fen;
    // count_legal gets its number without perft, so a disagreement at depth 1 tells the two apart.
    EXPECT_EQ(std::uint64_t(count_legal(pos)), c.counts[0]) << c.fen;
    for (int d = 1; d <= max_depth && d <= int(c.counts.size()); ++d) {
      // The callback receives a move and a count for it; only the total matters here, so it does
      // nothing.
      const std::uint64_t n = perft_root(pos, d, [](Move, std::uint64_t) {});
      EXPECT_EQ(n, c.counts[d - 1]) << c.fen << " depth " << d;
      // The search plays its moves on pos itself, and the next depth starts from the same object.
      // The comparison is textual, so table FENs must be spelled exactly as Position::fen writes
      // them.
      EXPECT_EQ(pos.fen(), c.fen.substr(0, c.fen.size())) << "position not restored";
    }
  }
};

// The fourth and fifth entries are the same position with colours swapped. Their counts must
// agree, which catches rules that work for one side only.
const std::vector<PerftCase> STANDARD = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false,
     {20, 400, 8902, 197281, 4865609, 119060324}},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false,
     {48, 2039, 97862, 4085603, 193690690}},
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false, {14, 191, 2812, 43238, 674624, 11030083}},
    {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", false,
     {6, 264, 9467, 422333, 15833292}},
    {"r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1", false,
     {6, 264, 9467, 422333, 15833292}},
    {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", false, {44, 1486, 62379, 2103487, 89941194}},
    {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", false,
     {46, 2079, 89890, 3894594, 164075551}},
};

// Rights name the file of the castling rook, in capitals for White: "HFhf" means rooks on the h
// and f files for both sides.
const std::vector<PerftCase> CHESS960 = {
    {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true,
     {21, 528, 12189, 326672, 8146062, 227689589}},
    {"2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9", true,
     {21, 807, 18002, 667366, 16253601, 590751109}},
    {"b1q1rrkb/pppppppp/3nn3/8/P7/1PPP4/4PPPP/BQNNRKRB w GE - 1 9", true,
     {20, 479, 10471, 273318, 6417013, 177654692}},
    {"qbbnnrkr/2pp2pp/p7/1p2pp2/8/P3PP2/1PPP1KPP/QBBNNR1R w hf - 0 9", true,
     {22, 593, 13440, 382958, 9183776, 274103539}},
    {"1nbbnrkr/p1p1ppp1/3p4/1p3P1p/3Pq2P/8/PPP1P1P1/QNBBNRKR w HFhf - 0 9", true,
     {28, 1120, 31058, 1171749, 34030312, 1250970898}},
    {"qnbnr1kr/ppp1b1pp/4p3/3p1p2/8/2NPP3/PPP1BPPP/QNB1R1KR w HEhe - 1 9", true,
     {29, 899, 26578, 824055, 24851983, 775718317}},
    {"1rqbkrbn/1ppppp1p/1n6/p1N3p1/8/2P4P/PP1PPPP1/1RQBKRBN w FBfb - 0 9", true,
     {29, 502, 14569, 287739, 8652810, 191762235}},
    {"rbbqn1kr/pp2p1pp/6n1/2pp1p2/2P4P/P7/BP1PPPP1/R1BQNNKR w HAha - 0 9", true,
     {27, 916, 25798, 890435, 26302461, 924181432}},
    {"rqbbknr1/1ppp2pp/p5n1/4pp2/P7/1PP5/1Q1PPPPP/R1BBKNRN w GAga - 0 9", true,
     {24, 600, 15347, 408207, 11029596, 308553169}},
};

constexpr std::uint64_t DEEP_NODE_BUDGET = 20'000'000;

int deepest_depth_within(const PerftCase& c, std::uint64_t budget) {
  // counts[depth] is the count of the next depth, so it is tested before moving on. For the start
  // position 4865609 fits the 20 million and 119060324 does not, giving depth 5. Depth 1 is
  // returned even if its own count exceeds the budget.
  int depth = 1;
  while (depth < int(c.counts.size()) && c.counts[depth] <= budget) ++depth;
  return depth;
}

}  // namespace

TEST_F(PerftTest, StandardPositionsShallow) {
  for (const auto& c : STANDARD) check(c, 4);
}

TEST_F(PerftTest, Chess960PositionsShallow) {
  for (const auto& c : CHESS960) check(c, 4);
}

// Each position at its deepest known depth within about 20M nodes: deep
// enough for promotions, castling through check and en passant pins to show.
TEST_F(PerftTest, StandardPositionsDeep) {
  for (const auto& c : STANDARD) check(c, deepest_depth_within(c, DEEP_NODE_BUDGET));
}

TEST_F(PerftTest, Chess960PositionsDeep) {
  // A position whose depth 5 count is over the budget, such as 34030312, stays at depth 4.
  for (const auto& c : CHESS960) check(c, deepest_depth_within(c, DEEP_NODE_BUDGET));
}
