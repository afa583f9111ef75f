// The built-in network plays sound chess, and the evaluation report format.
#include <gtest/gtest.h>

#include "core/position.h"
#include "nnue/evaluate.h"
#include "nnue/layer_stack.h"
#include "search/search_info.h"

namespace Tarnwick::Eval::NNUE {
namespace {

class DefaultNetwork : public ::testing::Test {
 protected:
  static inline NetworkPtr net;
  static void SetUpTestSuite() {
    init_bitboards();
    Position::init();
    net = make_network();
    EvalFile ef;
    ASSERT_TRUE(net->load_internal(ef));
  }
  static void TearDownTestSuite() { net.reset(); }

  std::unique_ptr<AccumulatorStack> stack = std::make_unique<AccumulatorStack>();
  std::unique_ptr<RefreshCache> cache = std::make_unique<RefreshCache>();

  // Evaluation in centipawns for the side to move.
  int centipawns(const char* fen) {
    StateInfo st;
    Position pos;
    EXPECT_FALSE(pos.set_from_fen(fen, false, st)) << fen;
    stack->reset();
    cache->reset(*net);
    return to_centipawns(evaluate(*net, pos, *stack, *cache, 0), pos);
  }
};

TEST_F(DefaultNetwork, MaterialAndPlacement) {
  EXPECT_LE(std::abs(centipawns("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1")), 25);
  // A queen up is a won game; the trained network, fitted to win
  // probabilities, puts it at about 3.3 pawns.
  EXPECT_GT(centipawns("rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"), 250);
  EXPECT_LT(centipawns("rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1"), -250);

  const struct {
    const char* better;
    const char* worse;
  } placements[] = {
      // A knight in the centre rather than in the corner.
      {"4k3/pppppppp/8/8/4N3/8/PPPPPPPP/4K3 w - - 0 1", "4k3/pppppppp/8/8/8/8/PPPPPPPP/N3K3 w - - 0 1"},
      // A castled king rather than one walking up the board with queens on.
      {"rnbq1rk1/pppppppp/8/8/8/8/PPPPPPPP/RNBQ1RK1 w - - 0 1", "rnbq1rk1/pppppppp/8/8/8/4K3/PPPPPPPP/RNBQ1R2 w - - 0 1"},
      // Central pawns forward in the opening.
      {"rnbqkbnr/pppppppp/8/8/3PP3/8/PPP2PPP/RNBQKBNR b KQkq - 0 1",
       "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1"},
      // A passed pawn close to promotion in the endgame.
      {"8/4P3/8/8/8/8/k7/4K3 w - - 0 1", "8/8/8/8/8/4P3/k7/4K3 w - - 0 1"},
      // A pawn attacking a knight, with the move and without it.
      {"4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", "4k3/8/8/4n3/4P3/8/8/4K3 w - - 0 1"},
      {"4k3/8/8/3n4/4P3/8/8/4K3 b - - 0 1", "4k3/8/8/4n3/4P3/8/8/4K3 b - - 0 1"},
  };
  for (const auto& p : placements) {
    // "better" is better for White in both; compare from White's side.
    const int sign_better = std::string(p.better).find(" w ") != std::string::npos ? 1 : -1;
    const int sign_worse = std::string(p.worse).find(" w ") != std::string::npos ? 1 : -1;
    EXPECT_GT(sign_better * centipawns(p.better), sign_worse * centipawns(p.worse)) << p.better;
  }
}

TEST_F(DefaultNetwork, OutputBuckets) {
  const struct {
    const char* fen;
    int bucket;
  } cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 31},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", 0},
      {"4k3/8/8/8/8/8/8/3QK3 w - - 0 1", 2},   // only the side to move has a queen
      {"4k3/8/8/8/8/8/8/3QK3 b - - 0 1", 1},   // only the other side
      {"3qk3/8/8/8/8/8/8/3QK3 w - - 0 1", 3},  // four pieces: still the first band
      {"3qk3/8/8/8/8/8/8/2RQK3 w - - 0 1", 7},
  };
  for (const auto& c : cases) {
    StateInfo st;
    Position pos;
    ASSERT_FALSE(pos.set_from_fen(c.fen, false, st));
    EXPECT_EQ(output_bucket(pos), c.bucket) << c.fen;
  }
}

TEST_F(DefaultNetwork, EvaluationReport) {
  StateInfo st;
  Position pos;
  ASSERT_FALSE(pos.set_from_fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, st));
  // The built-in network rates the start position at -1 internal unit for
  // every bucket: each column shows 0.00 pawns with the sign of the value.
  std::string expected =
      "\n\nNNUE network contributions (Normalized, White to move)\n"
      "+------------+------------+\n"
      "|   Bucket   | Evaluation |\n"
      "+------------+------------+\n";
  for (int b = 0; b < 32; ++b) {
    std::string number = std::to_string(b);
    expected += "|  " + number + std::string(10 - number.size(), ' ') + "|  -  0.00   |" +
                (b == 31 ? " <-- this bucket is used" : "") + "\n";
  }
  expected +=
      "+------------+------------+\n\n"
      "NNUE evaluation          -1 (side to move, internal units)\n"
      "NNUE evaluation        +0.00 (white side)\n"
      "Final evaluation      +0.00 (white side) [with scaled NNUE, ...]\n\n";
  EXPECT_EQ(trace(pos, false, *net), expected);

  // A lopsided position: signs and the used bucket follow the side to move.
  ASSERT_FALSE(pos.set_from_fen("4k3/8/8/8/8/8/8/3QK3 b - - 0 1", false, st));
  const std::string report = trace(pos, false, *net);
  EXPECT_NE(report.find("(Normalized, Black to move)"), std::string::npos);
  EXPECT_NE(report.find("|  1         |  -"), std::string::npos);
  EXPECT_NE(report.find("|  1         |  -"), std::string::npos);
  EXPECT_EQ(report.find(" <-- this bucket is used"), report.rfind(" <-- this bucket is used"));
  EXPECT_LT(report.find("|  1         |"), report.find(" <-- this bucket is used"));
  EXPECT_GT(report.find("|  2         |"), report.find(" <-- this bucket is used"));
  EXPECT_NE(report.find("NNUE evaluation          -"), std::string::npos);
  EXPECT_NE(report.find("NNUE evaluation        +"), std::string::npos);

  ASSERT_FALSE(pos.set_from_fen("4k3/8/8/8/8/8/8/4K2r w - - 0 1", false, st));
  EXPECT_EQ(trace(pos, false, *net), "\nFinal evaluation: none (in check)\n");
}

TEST(EvaluateBlend, FormulaEdges) {
  init_bitboards();
  Position::init();
  StateInfo st;
  Position pos;
  // Equal material: only the material scaling, by 24,940 / 90,649 at the start.
  ASSERT_FALSE(pos.set_from_fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, st));
  EXPECT_EQ(blend_network_score(1000, pos, 0), 1000 + 1000 * 24940 / 90649);
  EXPECT_EQ(blend_network_score(-1000, pos, 0), -1000 - 1000 * 24940 / 90649);
  EXPECT_EQ(blend_network_score(100000, pos, 0), 31506);
  EXPECT_EQ(blend_network_score(-100000, pos, 0), -31506);
  // The fifty-move counter at 100 takes off (v * 100) / 189.
  ASSERT_FALSE(pos.set_from_fen("4k3/8/8/8/8/8/8/4K3 w - - 100 80", false, st));
  EXPECT_EQ(blend_network_score(189, pos, 0), 189 - 100);
}

}  // namespace
}  // namespace Tarnwick::Eval::NNUE
