// The built-in network plays sound chess, and the evaluation report format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/position.h"
#include "core/win_rate.h"
#include "network_stream_buffers.h"
#include "nnue/evaluate.h"
#include "nnue/layer_stack.h"
#include "test_positions.h"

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

// Bounds any sound network meets, whatever its training: the start position
// is close to level, a queen more is clearly good for its owner with either
// side to move, a knight more is better than none, and a passed pawn near
// promotion beats one far from it. (Finer preferences, such as a knight in
// the centre against one in the corner, are a network's taste, not rules.)
TEST_F(DefaultNetwork, MaterialSignsAndClearPlacements) {
  EXPECT_LE(std::abs(centipawns("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1")), 50);
  // 100 centipawns is the value at which the side to move wins half its games.
  EXPECT_GT(centipawns("rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"), 150);
  EXPECT_LT(centipawns("rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1"), -150);

  const struct {
    const char* better;
    const char* worse;
  } placements[] = {
      // A knight more rather than none.
      {"4k3/pppppppp/8/8/4N3/8/PPPPPPPP/4K3 w - - 0 1", "4k3/pppppppp/8/8/8/8/PPPPPPPP/4K3 w - - 0 1"},
      // A passed pawn close to promotion rather than far from it.
      {"8/4P3/8/8/8/8/k7/4K3 w - - 0 1", "8/8/8/8/8/4P3/k7/4K3 w - - 0 1"},
  };
  for (const auto& p : placements) EXPECT_GT(centipawns(p.better), centipawns(p.worse)) << p.better;
}

// The features see each side's king as if it stood on files e-h, so a
// position and its mirror image across the middle of the board are the same
// position to the network; so are a position and its colour-flipped twin.
// Checked on positions from random play (without castling rights, which do
// not mirror).
TEST_F(DefaultNetwork, MirroredAndColourFlippedPositionsEvaluateAlike) {
  auto mirrored_fen = [](const std::string& fen) {
    std::string board = fen.substr(0, fen.find(' ')), out;
    std::size_t from = 0;
    while (from <= board.size()) {
      std::size_t to = board.find('/', from);
      if (to == std::string::npos) to = board.size();
      std::string rank = board.substr(from, to - from);
      std::reverse(rank.begin(), rank.end());
      out += rank + (to < board.size() ? "/" : "");
      from = to + 1;
    }
    std::istringstream fields(fen.substr(fen.find(' ') + 1));
    std::string side, castling, ep, rest;
    fields >> side >> castling >> ep;
    std::getline(fields, rest);
    if (ep != "-") ep[0] = char('a' + 'h' - ep[0]);
    return out + " " + side + " - " + ep + rest;
  };
  // Without castling rights, the Chess960 ones among them are standard positions.
  for (const auto& [fen, chess960] : TestPositions::random_play_positions(8, 11)) {
    // Mirroring twice gives the position itself without its castling rights.
    const std::string mirror_fen = mirrored_fen(fen), original_fen = mirrored_fen(mirror_fen);
    StateInfo st;
    Position flipped;
    ASSERT_FALSE(flipped.set_from_fen(original_fen, false, st)) << original_fen;
    ASSERT_FALSE(flipped.flip());
    const int v = centipawns(original_fen.c_str());
    EXPECT_EQ(centipawns(mirror_fen.c_str()), v) << original_fen << " mirrored " << mirror_fen;
    EXPECT_EQ(centipawns(flipped.fen().c_str()), v) << original_fen << " flipped " << flipped.fen();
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

// The parts of an evaluation report: a table of every bucket's value (side
// to move's view, in pawns) with the used bucket marked, then the network's
// value in internal units and both evaluations from White's side.
struct ReportParts {
  std::vector<std::string> rows;  // each bucket row without the used-bucket mark
  int used_bucket = -1;
  int internal = 0;
  std::string white_network, white_final;
};

ReportParts parse_report(const std::string& report, const std::string& side) {
  ReportParts parsed;
  std::istringstream in(report);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  const std::vector<std::string> head = {"",
                                         "",
                                         "NNUE network contributions (Normalized, " + side + " to move)",
                                         "+------------+------------+",
                                         "|   Bucket   | Evaluation |",
                                         "+------------+------------+"};
  EXPECT_EQ(lines.size(), head.size() + LAYER_STACKS + 6) << report;
  if (lines.size() < head.size() + LAYER_STACKS + 6) return parsed;
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]);
  const std::regex row(R"(\|  (\d+) +\|  ([+ -]) +\d+\.\d\d   \|( <-- this bucket is used)?)");
  for (int b = 0; b < LAYER_STACKS; ++b) {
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
  std::size_t i = head.size() + LAYER_STACKS;
  EXPECT_EQ(lines[i++], "+------------+------------+");
  EXPECT_EQ(lines[i++], "");
  std::smatch m;
  const std::regex internal(R"(NNUE evaluation +([+-]\d+) \(side to move, internal units\))");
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
  EXPECT_EQ(lines[++i], "");
  return parsed;
}

// The built-in network's report, checked by rules that hold for any network:
// the colour-flipped position gives the same table and side-to-move value
// and the opposite white-side values, and a queen more for the side to move
// shows as a positive value.
TEST_F(DefaultNetwork, EvaluationReportIsColourSymmetricWithTheRightSigns) {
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
    const ReportParts original = parse_report(trace(pos, false, *net), white ? "White" : "Black");
    const ReportParts mirror = parse_report(trace(flipped, false, *net), white ? "Black" : "White");
    EXPECT_EQ(original.used_bucket, output_bucket(pos));
    EXPECT_EQ(original.rows, mirror.rows);
    EXPECT_EQ(original.internal, mirror.internal);
    EXPECT_EQ(original.white_network, negated(mirror.white_network));
    EXPECT_EQ(original.white_final, negated(mirror.white_final));
    if (std::string(fen).find("3QK3 b") != std::string::npos) {
      EXPECT_LT(original.internal, 0);
    }
    if (std::string(fen).find("3qk3/") != std::string::npos) {
      EXPECT_GT(original.internal, 0);
    }
  }

  StateInfo st;
  Position pos;
  ASSERT_FALSE(pos.set_from_fen("4k3/8/8/8/8/8/8/4K2r w - - 0 1", false, st));
  EXPECT_EQ(trace(pos, false, *net), "\nFinal evaluation: none (in check)\n");
}

// The report's numbers, exactly, on a network made in the test: every weight
// zero, so each layer stack outputs its own output bias whatever the
// position. Stack b gives 75 * (b - 12) internal units (an output bias of
// 2048 * (b - 12) is exactly that after the final scaling), so every row
// shows its own bucket's value, with both signs and zero among them.
TEST(SyntheticNetwork, EvaluationReportShowsEachBucketsValueAndTheUsedOne) {
  init_bitboards();
  Position::init();
  auto le32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const std::string description = "synthetic";
  Tarnwick::Test::ChainBuffer file;
  file.own(le32(FILE_VERSION) + le32(NETWORK_HASH) + le32(std::uint32_t(description.size())) + description +
           le32(TRANSFORMER_HASH))
      .zeros(FILE_BIASES_BYTES + FILE_THREAT_BYTES + FILE_PAWN_PAIR_BYTES + FILE_PSQ_BYTES);
  auto stack_value = [](int b) { return 75 * (b - 12); };
  for (int b = 0; b < LAYER_STACKS; ++b)
    file.own(le32(LAYER_STACK_HASH))
        .zeros(FILE_LAYER_STACK_BYTES - 4 - 4 - OUTPUT_INPUTS)
        .own(le32(std::uint32_t(2048 * (b - 12))))
        .zeros(OUTPUT_INPUTS);
  ASSERT_EQ(file.size(), network_file_size(description.size()));
  NetworkPtr net = make_network();
  std::istream in(&file);
  ASSERT_EQ(net->read_network(in), description);

  auto pawns = [](int centipawns, bool show_plus) {
    char text[32];
    std::snprintf(text, sizeof text, show_plus ? "%+.2f" : "%.2f", centipawns / 100.0);
    return std::string(text);
  };
  for (const char* fen : {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "4k3/8/8/8/8/8/8/3QK3 b - - 0 1",
                          "3qk3/8/8/8/8/8/8/4K3 b - - 7 60"}) {
    SCOPED_TRACE(fen);
    StateInfo st;
    Position pos;
    ASSERT_FALSE(pos.set_from_fen(fen, false, st));
    const bool white = pos.side_to_move() == WHITE;
    const ReportParts report = parse_report(trace(pos, false, *net), white ? "White" : "Black");
    ASSERT_EQ(report.rows.size(), std::size_t(LAYER_STACKS));
    for (int b = 0; b < LAYER_STACKS; ++b) {
      const int v = stack_value(b);
      char row[64];
      std::snprintf(row, sizeof row, "|  %-10d|  %c%6s   |", b,
                    v < 0   ? '-'
                    : v > 0 ? '+'
                            : ' ',
                    pawns(std::abs(to_centipawns(v, pos)), false).c_str());
      EXPECT_EQ(report.rows[std::size_t(b)], row);
    }
    const int used = output_bucket(pos);
    EXPECT_EQ(report.used_bucket, used);
    EXPECT_EQ(report.internal, stack_value(used));
    const int white_sign = white ? 1 : -1;
    EXPECT_EQ(report.white_network, pawns(white_sign * to_centipawns(stack_value(used), pos), true));
    EXPECT_EQ(report.white_final,
              pawns(white_sign * to_centipawns(blend_network_score(stack_value(used), pos, 0), pos), true));
    // The search's evaluation is the network's value blended the same way.
    auto stack = std::make_unique<AccumulatorStack>();
    auto cache = std::make_unique<RefreshCache>();
    cache->reset(*net);
    EXPECT_EQ(evaluate(*net, pos, *stack, *cache, 0), blend_network_score(stack_value(used), pos, 0));
  }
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
