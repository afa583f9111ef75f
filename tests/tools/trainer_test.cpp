// Network trainer: packed positions give the engine's features, the batch
// forward pass evaluates like the engine on an exported network, a short
// run lowers the loss on a toy set (also with one shared layer stack and
// frozen specific rows), an interrupted run resumes to the same network,
// and the AVX2 and AVX-512 kernels and every tile width of the row pass train
// the same network.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>

#include "core/bitboard.h"
#include "core/movegen.h"
#include "core/position.h"
#include "nnue/accumulator.h"
#include "nnue/layer_stack.h"
#include "trainer/export_check.h"
#include "trainer/float_network.h"
#include "trainer/kernels.h"
#include "trainer/packed_position.h"
#include "trainer/trainer.h"
#include "trainer/training_set.h"

namespace Tarnwick::Training {
namespace {

// Positions whose features cover the corners of the encoding: castling in
// Chess960 on both wings, en passant, promotions (several queens), kings on
// either half of the board and in every quarter.
const std::vector<CheckPosition> FEATURE_TABLE = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false},
    {"bqnbrkrn/pppppppp/8/8/8/8/PPPPPPPP/BQNBRKRN w GEge - 0 1", true},
    {"bqnbrrkn/pppppppp/8/8/8/8/PPPPPPPP/BQNBRKRN w GE - 3 4", true},     // Black castled on the g-side
    {"bqnbrkrn/pppppppp/8/8/8/3N1B2/PPPPPPPP/BQKR2RN b ge - 2 5", true},  // White castled on the c-side
    {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", false},
    {"1Q6/8/2k5/8/8/8/2K5/q3Q3 b - - 0 1", false},
    {"8/P1k5/8/8/8/8/5Kp1/8 w - - 0 1", false},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false},
    {"3k4/8/8/8/8/8/8/3K4 w - - 0 1", false},
    {"8/8/8/8/8/1k6/8/K7 b - - 40 90", false},
    {"7k/8/8/8/8/8/8/6K1 w - - 0 1", false},
    {"r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R w KQ - 3 9", false},
};

class TrainerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_bitboards();
    Position::init();
  }

  // Positions of seeded random games from the start position, each with a
  // material score (side to move's view) as its search score and the sign
  // of that score as the result: a target the network can learn quickly.
  static std::vector<CheckPosition> random_positions(int count, std::uint64_t seed, TrainingSet* set = nullptr,
                                                     int score_divisor = 1) {
    static const int VALUE[PIECE_TYPE_NB] = {0, 300, 900, 950, 1400, 2700, 0, 0};
    std::mt19937_64 rng(seed);
    std::vector<CheckPosition> out;
    int game = 0;
    while (int(out.size()) < count) {
      std::deque<StateInfo> states(1);
      Position pos;
      pos.set_from_fen(START_FEN, false, states.back());
      ++game;
      for (int ply = 0; ply < 60 && int(out.size()) < count; ++ply) {
        const MoveList moves(pos);
        if (moves.size() == 0) break;
        states.emplace_back();
        pos.do_move(moves.begin()[rng() % moves.size()], states.back());
        if (ply < 6 || pos.checkers()) continue;
        int score = 0;
        for (PieceType pt = PAWN; pt <= QUEEN; ++pt)
          score += VALUE[pt] * (pos.count(pos.side_to_move(), pt) - pos.count(opponent(pos.side_to_move()), pt));
        if (set) set->add(pos, score / score_divisor, (score > 0) - (score < 0), game % 4 == 0);
        out.push_back({pos.fen(), false});
      }
    }
    return out;
  }

  // The transformer rows active in the positions, both perspectives.
  static std::vector<std::uint32_t> active_rows_of(const std::vector<CheckPosition>& positions) {
    std::vector<std::uint32_t> all, rows;
    for (const CheckPosition& p : positions) {
      StateInfo si;
      Position pos;
      pos.set_from_fen(p.fen, p.chess960, si);
      for (Color c : {WHITE, BLACK}) {
        active_rows(pos, c, rows);
        all.insert(all.end(), rows.begin(), rows.end());
      }
    }
    return all;
  }

  // A network with every part in use on the positions: random layer stacks,
  // biases and rows (all factoriser rows included), large enough to reach the
  // clamps, saturations and 16-bit wrap-around.
  static void randomise(FloatNetwork& net, const std::vector<CheckPosition>& positions, std::uint64_t seed) {
    net.init_random(seed);
    std::mt19937_64 rng(seed + 1);
    std::uniform_real_distribution<float> weight(-0.35f, 0.35f), bias(-0.2f, 1.2f);
    for (int n = 0; n < ACCUMULATOR_SIZE; ++n) net.biases()[n] = bias(rng);
    for (std::uint32_t r : active_rows_of(positions)) {
      std::vector<int> targets = {int(r)};
      const FactorList& f = factors_of(int(r), true);
      targets.insert(targets.end(), f.rows, f.rows + f.count);
      for (int target : targets)
        if (net.row(target)[0] == 0.0f)
          for (int n = 0; n < ACCUMULATOR_SIZE; ++n) net.row(target)[n] = weight(rng);
    }
  }

  static std::vector<std::uint32_t> all_of(const TrainingSet& set) {
    std::vector<std::uint32_t> all(set.size());
    std::iota(all.begin(), all.end(), 0u);
    return all;
  }

  static bool same_network(const FloatNetwork& a, const FloatNetwork& b) {
    for (int r = 0; r < TRANSFORMER_ROWS; ++r)
      if (std::memcmp(a.row(r), b.row(r), sizeof(float) * ACCUMULATOR_SIZE) != 0) return false;
    return std::memcmp(a.biases(), b.biases(), sizeof(float) * ACCUMULATOR_SIZE) == 0 &&
           std::memcmp(&a.stack(0), &b.stack(0), sizeof(FloatStack) * LAYER_STACKS) == 0;
  }

  static TrainOptions toy_options() {
    TrainOptions o;
    o.batch_size = 128;
    o.superbatch_positions = 512;
    o.superbatches = 4;
    o.lr = 2e-3f;
    o.lr_end = 2e-5f;
    o.threads = 2;
    return o;
  }

  static std::string temporary(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("velmora_trainer_test_" + name)).string();
  }
};

TEST_F(TrainerTest, PackedPositionsGiveTheEnginesFeatures) {
  std::vector<std::uint32_t> engine, packed;
  for (const auto& [fen, chess960] : FEATURE_TABLE) {
    StateInfo si;
    Position pos;
    ASSERT_FALSE(pos.set_from_fen(fen, chess960, si)) << fen;
    const PackedPosition p = pack(pos, 0, 0);
    const UnpackedBoard board(p);
    EXPECT_EQ(bucket_of(board), Eval::NNUE::output_bucket(pos)) << fen;
    for (Color c : {WHITE, BLACK}) {
      active_rows(pos, c, engine);
      packed.clear();
      append_active_rows(board, c, packed);
      std::sort(engine.begin(), engine.end());
      std::sort(packed.begin(), packed.end());
      EXPECT_EQ(packed, engine) << fen << " perspective " << int(c);
    }
  }
}

TEST_F(TrainerTest, EveryThreatAndPawnPairRowHasItsFactoriserRows) {
  // Threat rows share a piece-pair row, a pair-and-attacker-square row and a
  // pair-and-victim-square row; pawn-pair rows one row per pawn.
  std::vector<std::uint32_t> rows = active_rows_of(FEATURE_TABLE), more = active_rows_of(random_positions(200, 5));
  rows.insert(rows.end(), more.begin(), more.end());
  for (std::uint32_t row : rows) {
    const int r = int(row);
    if (r < THREAT_ROW_BASE) continue;
    const FactorList& f = factors_of(r, true);
    const bool pawn_pair = r >= THREAT_ROW_BASE + THREAT_FEATURES;
    ASSERT_EQ(f.count, pawn_pair ? 2 : 3) << "row " << r;
    if (!pawn_pair) {
      const int pair = f.rows[0] - THREAT_PAIR_BASE;
      EXPECT_EQ((f.rows[1] - THREAT_FROM_BASE) / 64, pair) << "row " << r;
      EXPECT_EQ((f.rows[2] - THREAT_TO_BASE) / 64, pair) << "row " << r;
    }
    EXPECT_EQ(factors_of(r, false).count, 0);
  }
}

TEST_F(TrainerTest, BatchForwardPassEvaluatesLikeTheEngine) {
  // The network is exported (all factoriser rows folded in) and read back by the
  // engine; the trainer's batch pass on the packed positions must give the
  // engine's score exactly, and so must the reference pass of the export check.
  FloatNetwork net;
  randomise(net, FEATURE_TABLE, 5);
  TrainingSet set;
  for (const auto& [fen, chess960] : FEATURE_TABLE) {
    StateInfo si;
    Position pos;
    pos.set_from_fen(fen, chess960, si);
    set.add(pos, 0, 0);
  }
  const std::string path = temporary("export.nnue");
  export_network(net, path, "trainer export test");
  NetworkPtr loaded = make_network();
  {
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(loaded->read_network(in));
  }
  const ExportCheck check = check_export(net, true, path, FEATURE_TABLE);
  std::filesystem::remove(path);
  EXPECT_EQ(check.mismatches, 0) << check.first_mismatch;

  TrainOptions options = toy_options();
  options.threat_factoriser = true;
  Trainer trainer(net, set, options);
  const std::vector<std::uint32_t> all = all_of(set);
  std::vector<float> scores(all.size());
  trainer.evaluate(all.data(), int(all.size()), scores.data());
  auto stack = std::make_unique<AccumulatorStack>();
  auto cache = std::make_unique<RefreshCache>();
  cache->reset(*loaded);
  for (std::size_t i = 0; i < FEATURE_TABLE.size(); ++i) {
    StateInfo si;
    Position pos;
    pos.set_from_fen(FEATURE_TABLE[i].fen, FEATURE_TABLE[i].chess960, si);
    stack->reset();
    EXPECT_EQ(int(scores[i]), evaluate_network(*loaded, pos, *stack, *cache)) << FEATURE_TABLE[i].fen;
  }
}

TEST_F(TrainerTest, ShortRunLowersTheLossOnAToySet) {
  TrainingSet set;
  random_positions(512, 7, &set);
  FloatNetwork net;
  net.init_random(3);
  Trainer trainer(net, set, toy_options());
  const std::vector<std::uint32_t> all = all_of(set);
  const double before = trainer.mean_loss(all.data(), all.size(), 0.5f);
  for (int epoch = 0; epoch < 8; ++epoch)
    for (std::size_t b = 0; b < all.size(); b += 128) trainer.train_batch(&all[b], 128, 2e-3f, 0.5f);
  const double after = trainer.mean_loss(all.data(), all.size(), 0.5f);
  EXPECT_LT(after, 0.5 * before) << "loss before " << before << ", after " << after;
}

// Neurons n and n + 512 get the same gradient while they are equal, so from
// the zero start they stay equal (the engine then keeps half of each
// accumulation); random shared rows at the start make them part.
TEST_F(TrainerTest, TransformerHalvesStayEqualFromAZeroStartOnly) {
  TrainingSet set;
  random_positions(512, 7, &set);
  const std::vector<std::uint32_t> all = all_of(set);
  for (float spread : {0.0f, 0.03f}) {
    FloatNetwork net;
    net.init_random(3, spread);
    Trainer trainer(net, set, toy_options());
    for (std::size_t b = 0; b < all.size(); b += 128) trainer.train_batch(&all[b], 128, 2e-3f, 0.5f);
    NetworkPtr quantised = make_network();
    net.quantise(*quantised);
    EXPECT_EQ(quantised->mirrored_halves, spread == 0.0f) << "spread " << spread;
  }
}

TEST_F(TrainerTest, SearchScoresHaveTheirOwnScaleInTheTarget) {
  // The prediction reads the network output with --scale and the target reads
  // the recorded search scores with --score-scale: the loss of a network is the
  // mean of (sigmoid(output x gain / scale) - sigmoid(score / score_scale))^2
  // when only the scores count.
  TrainingSet set;
  random_positions(256, 7, &set, 8);
  FloatNetwork net;
  randomise(net, random_positions(256, 7), 9);
  const std::vector<std::uint32_t> all = all_of(set);
  auto sigmoid = [](double x) { return 1 / (1 + std::exp(-x)); };
  for (const auto& [scale, score_scale] : {std::pair{250.0f, 250.0f}, {500.0f, 250.0f}, {250.0f, 400.0f}}) {
    TrainOptions options = toy_options();
    options.scale = scale;
    options.score_scale = score_scale;
    Trainer trainer(net, set, options);
    std::vector<float> out(all.size());
    trainer.evaluate(all.data(), int(all.size()), out.data());
    double expected = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const PackedPosition& p = set.position(all[i]);
      const double diff = sigmoid(out[i] * p.eval_gain / scale) - sigmoid(p.score / score_scale);
      expected += diff * diff;
    }
    expected /= double(all.size());
    EXPECT_NEAR(trainer.mean_loss(all.data(), all.size(), 0.0f), expected, 1e-4 * expected)
        << "scale " << scale << ", score scale " << score_scale;
  }
}

TEST_F(TrainerTest, LearningRateWarmsUpThenAnneals) {
  // 10 superbatches of 4 batches: 40 steps, the first 8 rising linearly.
  TrainingSet set;
  random_positions(16, 5, &set);
  FloatNetwork net;
  for (const bool step_schedule : {false, true}) {
    TrainOptions o = toy_options();
    o.superbatches = 10;
    o.lr = 1e-3f;
    o.lr_end = 1e-5f;
    o.step_schedule = step_schedule;
    o.warmup_steps = 8;
    Trainer warm(net, set, o);
    o.warmup_steps = 0;
    Trainer cold(net, set, o);
    for (long s : {0L, 3L, 7L})
      EXPECT_FLOAT_EQ(warm.lr_at(s), cold.lr_at(s) * float(s + 1) / 8) << "step " << s;
    for (long s : {8L, 20L, 39L}) EXPECT_EQ(warm.lr_at(s), cold.lr_at(s)) << "step " << s;
    EXPECT_EQ(cold.lr_at(0), 1e-3f);
    EXPECT_NEAR(cold.lr_at(40), 1e-5f, 1e-9f);
  }
}

TEST_F(TrainerTest, SharedStackAndFrozenSpecificRows) {
  // One stack for all buckets and a zero learning-rate factor for the rows
  // other than the factoriser's: the loss still falls (through the shared
  // piece-square rows), the specific rows keep their start, every bucket
  // ends with the same stack, and the log has one row per superbatch.
  TrainingSet set;
  const std::vector<CheckPosition> positions = random_positions(512, 7, &set);
  FloatNetwork net;
  net.init_random(3);
  TrainOptions options = toy_options();
  options.lr = 5e-4f;
  options.superbatches = 8;
  options.row_lr_gain = 0.0f;
  options.shared_stack = true;
  Trainer trainer(net, set, options);
  const std::vector<std::uint32_t> all = all_of(set);
  const double before = trainer.mean_loss(all.data(), all.size(), 0.5f);
  RunFiles files{"", temporary("log.csv"), temporary("log.svg")};
  std::ostringstream progress;
  trainer.run(progress, files);
  EXPECT_LT(trainer.mean_loss(all.data(), all.size(), 0.5f), 0.7 * before);
  std::ifstream csv(files.csv);
  int lines = 0;
  for (std::string line; std::getline(csv, line);) ++lines;
  EXPECT_EQ(lines, 1 + options.superbatches);
  EXPECT_TRUE(std::filesystem::file_size(files.svg) > 0);
  std::filesystem::remove(files.csv);
  std::filesystem::remove(files.svg);

  bool factor_rows_moved = false;
  for (int r = FACTOR_ROW_BASE; r < TRANSFORMER_ROWS && !factor_rows_moved; ++r)
    for (int n = 0; n < ACCUMULATOR_SIZE; ++n) factor_rows_moved |= net.row(r)[n] != 0.0f;
  EXPECT_TRUE(factor_rows_moved);
  for (std::uint32_t r : active_rows_of(positions))
    for (int n = 0; n < ACCUMULATOR_SIZE; ++n) ASSERT_EQ(net.row(int(r))[n], 0.0f) << "row " << r;
  for (int b = 1; b < LAYER_STACKS; ++b)
    EXPECT_EQ(std::memcmp(&net.stack(b), &net.stack(0), sizeof(FloatStack)), 0) << "stack " << b;
}

TEST_F(TrainerTest, ResumedRunEndsWithTheSameNetwork) {
  TrainingSet set;
  random_positions(700, 21, &set);
  const TrainOptions options = toy_options();
  std::ostringstream progress;

  FloatNetwork whole;
  whole.init_random(3);
  Trainer(whole, set, options).run(progress);

  const std::string checkpoint = temporary("resume.ckpt");
  FloatNetwork interrupted;
  interrupted.init_random(3);
  Trainer(interrupted, set, options).run(progress, {checkpoint, "", ""}, 1);
  FloatNetwork resumed;  // a fresh process: nothing but the checkpoint
  Trainer trainer(resumed, set, options);
  trainer.load_checkpoint(checkpoint, true);
  EXPECT_GT(trainer.current_step(), 0);
  trainer.run(progress, {checkpoint, "", ""});
  std::filesystem::remove(checkpoint);
  EXPECT_TRUE(same_network(whole, resumed));
}

TEST_F(TrainerTest, InstructionSetsAndTileWidthsTrainTheSameNetwork) {
  // The row pass in tiles of 256 to 32 neurons, on either instruction set:
  // none of it may change a sum.
  struct Setup {
    const char* simd;
    int tile_width;
  };
  std::vector<Setup> setups = {{"avx2", 256}, {"avx2", 128}, {"avx2", 64}, {"avx2", 32}};
  if (Kernels::avx512_supported()) setups.push_back({"avx512", 256});
  TrainingSet set;
  random_positions(512, 9, &set);
  const std::string before = Kernels::active().name;
  FloatNetwork first;
  for (std::size_t i = 0; i < setups.size(); ++i) {
    ASSERT_TRUE(Kernels::select(setups[i].simd));
    FloatNetwork net;
    FloatNetwork& target = i == 0 ? first : net;
    target.init_random(3);
    TrainOptions options = toy_options();
    options.tile_width = setups[i].tile_width;
    std::ostringstream progress;
    Trainer(target, set, options).run(progress);
    if (i > 0) {
      EXPECT_TRUE(same_network(first, net)) << setups[i].simd << ", tiles of " << setups[i].tile_width;
    }
  }
  Kernels::select(before);
}

}  // namespace
}  // namespace Tarnwick::Training
