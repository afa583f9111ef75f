// Networks whose parameters all stand at the ends of their types: every
// evaluation stays defined (no signed overflow, which the sanitizer build
// would stop at) and inside the score range, and a search loaded with such a
// network through EvalFile plays legal moves with scores in range.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/movegen.h"
#include "core/position.h"
#include "fixed_depth_search.h"
#include "network_stream_buffers.h"
#include "nnue/evaluate.h"
#include "nnue/layer_stack.h"
#include "search/search_info.h"
#include "uci/engine.h"

namespace Tarnwick::Eval::NNUE {
namespace {

namespace fs = std::filesystem;

// Every parameter of one kind takes one value: the transformer's 16-bit
// biases, all 8-bit weights, and the layers' 32-bit biases.
struct Extremes {
  const char* name;
  std::int16_t transformer_bias;
  std::int8_t weight;
  std::int32_t layer_bias;
};

const Extremes CASES[] = {
    {"all at the top", INT16_MAX, INT8_MAX, INT32_MAX},
    {"all at the bottom", INT16_MIN, INT8_MIN, INT32_MIN},
    {"top biases, bottom weights", INT16_MAX, INT8_MIN, INT32_MAX},
    {"bottom biases, top weights", INT16_MIN, INT8_MAX, INT32_MIN},
};

template <typename T>
std::string repeated(T value, int count) {
  std::string one(reinterpret_cast<const char*>(&value), sizeof value), all;
  for (int i = 0; i < count; ++i) all += one;
  return all;
}

// The whole network file, in the layout the reader expects.
void build(const Extremes& e, Tarnwick::Test::ChainBuffer& file) {
  const std::string description = e.name;
  const char w = char(e.weight);
  file.own(repeated(FILE_VERSION, 1) + repeated(NETWORK_HASH, 1) + repeated(std::uint32_t(description.size()), 1) +
           description + repeated(TRANSFORMER_HASH, 1) + repeated(e.transformer_bias, ACCUMULATOR_SIZE))
      .fill(w, FILE_THREAT_BYTES + FILE_PAWN_PAIR_BYTES + FILE_PSQ_BYTES);
  for (int b = 0; b < LAYER_STACKS; ++b)
    file.own(repeated(LAYER_STACK_HASH, 1) + repeated(e.layer_bias, L1_SIZE))
        .fill(w, std::size_t(L1_SIZE) * ACCUMULATOR_SIZE)
        .own(repeated(e.layer_bias, L2_SIZE))
        .fill(w, std::size_t(L2_SIZE) * L2_INPUTS)
        .own(repeated(e.layer_bias, 1))
        .fill(w, OUTPUT_INPUTS);
}

const char* const POSITIONS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N2N2/PP2BPPP/R2QKB1R w KQ - 4 9",
    "8/8/8/3k4/8/8/3QK3/8 b - - 0 1",
    "4k3/8/8/8/8/8/PPPPPPPP/4K3 w - - 90 120",
};

class ExtremeNetwork : public testing::TestWithParam<Extremes> {
 protected:
  static void SetUpTestSuite() {
    init_bitboards();
    Position::init();
  }
};

void PrintTo(const Extremes& e, std::ostream* os) { *os << e.name; }

}  // namespace

TEST_P(ExtremeNetwork, EvaluationsStayDefinedAndInRange) {
  Tarnwick::Test::ChainBuffer file;
  build(GetParam(), file);
  ASSERT_EQ(file.size(), network_file_size(std::string(GetParam().name).size()));
  NetworkPtr net = make_network();
  std::istream in(&file);
  ASSERT_EQ(net->read_network(in), GetParam().name);

  auto stack = std::make_unique<AccumulatorStack>();
  auto cache = std::make_unique<RefreshCache>();
  for (const char* fen : POSITIONS) {
    SCOPED_TRACE(fen);
    StateInfo st;
    Position pos;
    ASSERT_FALSE(pos.set_from_fen(fen, false, st));
    stack->reset();
    cache->reset(*net);
    for (int optimism : {-500, 0, 500}) {
      const int v = evaluate(*net, pos, *stack, *cache, optimism);
      EXPECT_LT(std::abs(v), SCORE_TB_BOUND);
    }
    EXPECT_NE(trace(pos, false, *net).find("Final evaluation"), std::string::npos);
  }
}

TEST_P(ExtremeNetwork, SearchesWithItLoadedAsEvalFilePlayLegalMoves) {
  // A file of this process's own: under "ctest -j" the cases of this suite
  // (and those of other build folders) run side by side, and a file that one
  // of them truncates or removes while another reads it fails to load, which
  // ends that process at its first search.
  const fs::path path = fs::path(testing::TempDir()) / ("extreme_network_" + std::to_string(getpid()) + ".nnue");
  {
    Tarnwick::Test::ChainBuffer file;
    build(GetParam(), file);
    std::ofstream out(path, std::ios::binary);
    out << &file;
    ASSERT_TRUE(out.good());
  }
  Engine engine;
  std::string reports;
  engine.set_on_network_report([&](std::string_view line) { reports += std::string(line) + "\n"; });
  engine.get_options().get("EvalFile").assign(path.string());

  for (const char* fen : POSITIONS) {
    SCOPED_TRACE(fen);
    std::vector<Score> scores;
    std::string best;
    engine.set_on_full_info([&](const Search::InfoFull& i) { scores.push_back(i.score); });
    engine.set_on_best_move([&](std::string_view b, std::string_view) { best = b; });
    Tarnwick::Test::search_to_depth(engine, fen, 5);

    bool legal = false;
    for (Move m : MoveList(engine.get_position())) legal |= format_move(m, false) == best;
    EXPECT_TRUE(legal) << best << "\n" << reports;
    ASSERT_FALSE(scores.empty());
    // Evaluations end below the tablebase scores, which print from 20000 down.
    for (const Score& s : scores) {
      if (s.is<Score::Units>()) {
        EXPECT_LT(std::abs(s.get<Score::Units>().value), 20000 - PLY_MAX);
      }
    }
  }
  EXPECT_NE(reports.find("NNUE evaluation using " + path.string()), std::string::npos) << reports;
  fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Parameters, ExtremeNetwork, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Extremes>& info) {
                           std::string name;
                           for (char c : std::string(info.param.name))
                             if (std::isalpha(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

}  // namespace Tarnwick::Eval::NNUE
