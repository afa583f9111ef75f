// The built-in network plays sound chess, and the evaluation report format.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/position.h"
#include "core/win_rate.h"
#include "nnue/evaluate.h"
#include "nnue/layer_stack.h"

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

// The report's layout: a table of every bucket's value (side to move's view,
// in pawns) with the used bucket marked, then the network's value in internal
// units and both evaluations from White's side. Checked by rules that hold
// for any network: the colour-flipped position gives the same table and
// side-to-move value and the opposite white-side values, and a queen more
// for the side to move shows as a positive value.
TEST_F(DefaultNetwork, EvaluationReportLayoutSignsAndSymmetry) {
  struct Parsed {
    std::vector<std::string> rows;  // the bucket column and value of each row
    int used_bucket = -1;
    int internal = 0;
    std::string white_network, white_final;
  };
  auto parse = [](const std::string& report, const std::string& side) {
    Parsed parsed;
    std::istringstream in(report);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    const std::vector<std::string> head = {"", "", "NNUE network contributions (Normalized, " + side + " to move)",
                                           "+------------+------------+", "|   Bucket   | Evaluation |",
                                           "+------------+------------+"};
    EXPECT_GE(lines.size(), head.size() + 32 + 5);
    if (lines.size() < head.size() + 32 + 5) return parsed;
    for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]);
    const std::regex row(R"(\|  (\d+) +\|  ([+ -]) +\d+\.\d\d   \|( <-- this bucket is used)?)");
    for (int b = 0; b < 32; ++b) {
      std::smatch m;
      const std::string& text = lines[head.size() + std::size_t(b)];
      EXPECT_TRUE(std::regex_match(text, m, row)) << text;
      if (m.empty()) continue;
      EXPECT_EQ(std::stoi(m[1]), b);
      if (m[3].matched) {
        EXPECT_EQ(parsed.used_bucket, -1) << "two buckets marked";
        parsed.used_bucket = b;
      }
      parsed.rows.push_back(text.substr(0, text.size() - std::size_t(m[3].length())));
    }
    std::size_t i = head.size() + 32;
    EXPECT_EQ(lines[i++], "+------------+------------+");
    EXPECT_EQ(lines[i++], "");
    std::smatch m;
    const std::regex internal(R"(NNUE evaluation +([+-]?\d+) \(side to move, internal units\))");
    EXPECT_TRUE(std::regex_match(lines[i], m, internal)) << lines[i];
    if (!m.empty()) parsed.internal = std::stoi(m[1]);
    const std::regex network(R"(NNUE evaluation +([+-]\d+\.\d\d) \(white side\))");
    ++i;
    EXPECT_TRUE(std::regex_match(lines[i], m, network)) << lines[i];
    if (!m.empty()) parsed.white_network = m[1];
    const std::regex final_line(R"(Final evaluation +([+-]\d+\.\d\d) \(white side\) \[with scaled NNUE, \.\.\.\])");
    ++i;
    EXPECT_TRUE(std::regex_match(lines[i], m, final_line)) << lines[i];
    if (!m.empty()) parsed.white_final = m[1];
    return parsed;
  };
  auto negated = [](std::string value) {
    if (value != "+0.00" && value != "-0.00") value[0] = value[0] == '+' ? '-' : '+';
    return value;
  };

  for (const char* fen : {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                          "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                          "4k3/8/8/8/8/8/8/3QK3 b - - 0 1", "3qk3/8/8/8/8/8/8/4K3 b - - 0 1"}) {
    SCOPED_TRACE(fen);
    StateInfo st, flipped_st;
    Position pos, flipped;
    ASSERT_FALSE(pos.set_from_fen(fen, false, st));
    ASSERT_FALSE(flipped.set_from_fen(fen, false, flipped_st));
    ASSERT_FALSE(flipped.flip());
    const bool white = pos.side_to_move() == WHITE;
    const Parsed original = parse(trace(pos, false, *net), white ? "White" : "Black");
    const Parsed mirror = parse(trace(flipped, false, *net), white ? "Black" : "White");
    EXPECT_EQ(original.used_bucket, output_bucket(pos));
    EXPECT_EQ(original.rows, mirror.rows);
    EXPECT_EQ(original.internal, mirror.internal);
    EXPECT_EQ(original.white_network, negated(mirror.white_network));
    EXPECT_EQ(original.white_final, negated(mirror.white_final));
    if (std::string(fen).find("3QK3 b") != std::string::npos) EXPECT_LT(original.internal, 0);
    if (std::string(fen).find("3qk3/") != std::string::npos) EXPECT_GT(original.internal, 0);
  }

  StateInfo st;
  Position pos;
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
