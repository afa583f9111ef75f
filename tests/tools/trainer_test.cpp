// Network trainer: a short run lowers the loss on a fixed toy set (also with
// one shared layer stack and frozen specific rows), and an exported network
// evaluates in the engine exactly as the trainer's quantised forward pass
// predicts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <numeric>
#include <random>
#include <sstream>

#include "core/bitboard.h"
#include "core/movegen.h"
#include "core/position.h"
#include "trainer/export_check.h"
#include "trainer/float_network.h"
#include "trainer/trainer.h"
#include "trainer/training_set.h"

namespace Tarnwick::Training {
namespace {

class TrainerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_bitboards();
    Position::init();
  }

  // Positions of seeded random games from the start position, each with a
  // material score (side to move's view) as its search score and the sign
  // of that score as the result: a target the network can learn quickly.
  static std::vector<CheckPosition> random_positions(int count, std::uint64_t seed, TrainingSet* set = nullptr) {
    static const int VALUE[PIECE_TYPE_NB] = {0, 300, 900, 950, 1400, 2700, 0, 0};
    std::mt19937_64 rng(seed);
    std::vector<CheckPosition> out;
    while (int(out.size()) < count) {
      std::deque<StateInfo> states(1);
      Position pos;
      pos.set_from_fen(START_FEN, false, states.back());
      for (int ply = 0; ply < 60 && int(out.size()) < count; ++ply) {
        const MoveList moves(pos);
        if (moves.size() == 0) break;
        states.emplace_back();
        pos.do_move(moves.begin()[rng() % moves.size()], states.back());
        if (ply < 6 || pos.checkers()) continue;
        int score = 0;
        for (PieceType pt = PAWN; pt <= QUEEN; ++pt)
          score += VALUE[pt] * (pos.count(pos.side_to_move(), pt) - pos.count(opponent(pos.side_to_move()), pt));
        if (set) set->add(pos, score, (score > 0) - (score < 0));
        out.push_back({pos.fen(), false});
      }
    }
    return out;
  }

  // The transformer rows active in the positions, for White's and then
  // Black's perspective of each position in turn.
  static std::vector<std::uint32_t> active_rows_of(const std::vector<CheckPosition>& positions) {
    std::vector<std::uint32_t> all, rows;
    for (const CheckPosition& p : positions) {
      StateInfo si;
      Position pos;
      pos.set_from_fen(p.fen, false, si);
      for (Color c : {WHITE, BLACK}) {
        active_rows(pos, c, rows);
        all.insert(all.end(), rows.begin(), rows.end());
      }
    }
    return all;
  }
};

TEST_F(TrainerTest, ShortRunLowersTheLossOnAToySet) {
  TrainingSet set;
  random_positions(512, 7, &set);
  ASSERT_EQ(set.size(), 512u);

  FloatNetwork net;
  net.init_random(3);
  TrainOptions options;
  options.batch_size = 128;
  options.lr = 2e-3f;
  options.threads = 2;
  Trainer trainer(net, set, options);

  std::vector<std::uint32_t> all(set.size());
  std::iota(all.begin(), all.end(), 0u);
  const double before = trainer.mean_loss(all.data(), all.size());
  for (int epoch = 0; epoch < 8; ++epoch)
    for (std::size_t b = 0; b < all.size(); b += options.batch_size)
      trainer.train_batch(&all[b], options.batch_size, options.lr);
  const double after = trainer.mean_loss(all.data(), all.size());
  EXPECT_LT(after, 0.5 * before) << "loss before " << before << ", after " << after;
}

TEST_F(TrainerTest, SharedStackAndFrozenSpecificRows) {
  // One stack for all buckets and a zero learning-rate factor for the rows
  // other than the factoriser's: the loss still falls (through the shared
  // piece-square rows), the specific rows keep their start and every bucket
  // ends with the same stack.
  TrainingSet set;
  const std::vector<CheckPosition> positions = random_positions(512, 7, &set);
  FloatNetwork net;
  net.init_random(3);
  TrainOptions options;
  options.batch_size = 128;
  options.lr = 5e-4f;
  options.epochs = 8;
  options.lr_decay = 1.0f;
  options.threads = 2;
  options.row_lr_gain = 0.0f;
  options.shared_stack = true;
  options.validation = 0.25;
  Trainer trainer(net, set, options);
  std::vector<std::uint32_t> all(set.size());
  std::iota(all.begin(), all.end(), 0u);
  const double before = trainer.mean_loss(all.data(), all.size());
  std::ostringstream progress;
  trainer.run(progress);
  EXPECT_LT(trainer.mean_loss(all.data(), all.size()), 0.7 * before);

  bool factor_rows_moved = false;
  for (int r = FACTOR_ROW_BASE; r < TRANSFORMER_ROWS && !factor_rows_moved; ++r)
    for (int n = 0; n < ACCUMULATOR_SIZE; ++n) factor_rows_moved |= net.row(r)[n] != 0.0f;
  EXPECT_TRUE(factor_rows_moved);
  for (std::uint32_t r : active_rows_of(positions))
    for (int n = 0; n < ACCUMULATOR_SIZE; ++n) ASSERT_EQ(net.row(int(r))[n], 0.0f) << "row " << r;
  for (int b = 1; b < LAYER_STACKS; ++b)
    EXPECT_EQ(std::memcmp(&net.stack(b), &net.stack(0), sizeof(FloatStack)), 0) << "stack " << b;
}

TEST_F(TrainerTest, ExportedNetworkEvaluatesLikeTheQuantisedPass) {
  // A network with every part in use: random layer stacks, random biases and
  // random rows (factoriser rows included) for every feature of the check
  // positions, large enough to reach the clamps and saturations.
  const std::vector<CheckPosition> positions = random_positions(40, 11);
  FloatNetwork net;
  net.init_random(5);
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<float> weight(-0.35f, 0.35f), bias(-0.2f, 1.2f);
  for (int n = 0; n < ACCUMULATOR_SIZE; ++n) net.biases()[n] = bias(rng);
  for (std::uint32_t r : active_rows_of(positions))
    for (int target : {int(r), factor_row(int(r))})
      if (target >= 0 && net.row(target)[0] == 0.0f)
        for (int n = 0; n < ACCUMULATOR_SIZE; ++n) net.row(target)[n] = weight(rng);

  const std::string path = (std::filesystem::temp_directory_path() / "velmora_trainer_export_test.nnue").string();
  export_network(net, path, "trainer export test");
  const ExportCheck check = check_export(net, true, path, positions);
  std::filesystem::remove(path);
  EXPECT_EQ(check.positions, 40);
  EXPECT_EQ(check.mismatches, 0) << check.first_mismatch;
  // The float pass differs only by the rounding of the integer network.
  EXPECT_LT(check.mean_float_error, 100.0);
}

}  // namespace
}  // namespace Tarnwick::Training
