// The vector kernels against the plain reference, bit for bit, on every path
// this processor can run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "nnue/layer_stack.h"
#include "nnue/row_update.h"
#include "nnue/weight_layout.h"

namespace Tarnwick::Eval::NNUE {
namespace {

// Keeps the order of SIMD_PATHS. The first test depends on that order: it expects AVX2 at the
// front and the widest path at the back.
std::vector<SimdPath> supported_paths() {
  std::vector<SimdPath> paths;
  for (SimdPath p : SIMD_PATHS)
    if (simd_path_supported(p)) paths.push_back(p);
  return paths;
}

TEST(NnueKernels, ActivePathIsTheWidestSupportedUnlessCapped) {
  const std::vector<SimdPath> paths = supported_paths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), SimdPath::AVX2);
  // With the variable set, the active path may be narrower than the last supported one, so the
  // comparison is skipped.
  if (!std::getenv("VELMORA_SIMD")) {
    EXPECT_EQ(simd_path(), paths.back());
  }
}

TEST(NnueKernels, RowUpdatesMatchReference) {
  std::mt19937 rng(11);
  std::vector<std::int8_t> rows(64 * ACCUMULATOR_SIZE);
  for (auto& w : rows) w = std::int8_t(rng());
  // Extremes too, so that every combination of signs and wrap-around occurs.
  for (int n = 0; n < ACCUMULATOR_SIZE; ++n) rows[n] = -128, rows[ACCUMULATOR_SIZE + n] = 127;
  alignas(64) std::int16_t src[ACCUMULATOR_SIZE], vec[ACCUMULATOR_SIZE], ref[ACCUMULATOR_SIZE];
  for (auto& v : src) v = std::int16_t(rng());
  src[0] = 32767, src[1] = -32768;
  // Halves::LOWER must give the reference's lower half and leave the upper one alone.
  for (Halves halves : {Halves::BOTH, Halves::LOWER})
    for (int adds = 0; adds <= 5; ++adds)
      for (int subs = 0; subs <= 5; ++subs) {
        RowList a, r;
        for (int i = 0; i < adds; ++i) a.add(&rows[(rng() % 64) * ACCUMULATOR_SIZE]);
        for (int i = 0; i < subs; ++i) r.add(&rows[(rng() % 64) * ACCUMULATOR_SIZE]);
        if (adds == 1 && subs == 1) a.rows[0] = &rows[0], r.rows[0] = &rows[ACCUMULATOR_SIZE];
        apply_rows_scalar(ref, src, a, r);
        for (SimdPath path : supported_paths()) {
          std::memset(vec, 0x55, sizeof vec);
          apply_rows(vec, src, a, r, halves, path);
          const int kept = kept_neurons(halves);
          ASSERT_EQ(std::memcmp(vec, ref, kept * sizeof *vec), 0)
              << simd_path_name(path) << (halves == Halves::LOWER ? ", lower half: " : ": ") << adds
              << " additions, " << subs << " subtractions";
          for (int n = kept; n < ACCUMULATOR_SIZE; ++n) ASSERT_EQ(std::uint16_t(vec[n]), 0x5555) << "neuron " << n;
        }
      }
}

TEST(NnueKernels, TransformMatchesReferenceAndFormula) {
  std::mt19937 rng(12);
  alignas(64) std::int16_t us[ACCUMULATOR_SIZE], them[ACCUMULATOR_SIZE];
  for (int round = 0; round < 20; ++round) {
    for (int n = 0; n < ACCUMULATOR_SIZE; ++n) {
      const int spread = round % 2 ? 400 : 40000;
      us[n] = std::int16_t(int(rng() % spread) - spread / 4);
      them[n] = std::int16_t(int(rng() % spread) - spread / 4);
    }
    TransformedInput vec, ref;
    transform_scalar(us, them, ref);
    for (SimdPath path : supported_paths()) {
      transform(us, them, vec, Halves::BOTH, path);
      ASSERT_EQ(std::memcmp(vec.bytes, ref.bytes, sizeof vec.bytes), 0) << simd_path_name(path);
    }
    // Lower halves only: the reference sees them repeated in the upper halves,
    // the vector code must not read what is there.
    alignas(64) std::int16_t us_lower[ACCUMULATOR_SIZE], them_lower[ACCUMULATOR_SIZE];
    std::memcpy(us_lower, us, sizeof us);
    std::memcpy(them_lower, them, sizeof them);
    std::memcpy(us + HALF_SIZE, us, sizeof us / 2);
    std::memcpy(them + HALF_SIZE, them, sizeof them / 2);
    transform_scalar(us, them, ref);
    for (SimdPath path : supported_paths()) {
      transform(us_lower, them_lower, vec, Halves::LOWER, path);
      ASSERT_EQ(std::memcmp(vec.bytes, ref.bytes, sizeof vec.bytes), 0) << simd_path_name(path) << ", lower halves";
    }
  }
  // Edge values: 0 or below in either half gives 0, 255 and above in both 127.
  for (auto& v : us) v = 300;
  us[3] = 0, us[512 + 4] = -5, us[5] = 255, us[512 + 5] = 255;
  for (auto& v : them) v = 0;
  TransformedInput out;
  transform(us, them, out, Halves::BOTH);
  EXPECT_EQ(out.bytes[3], 0);  // positions 3..5 hold neurons 3..5 here (group 0 is not moved)
  EXPECT_EQ(out.bytes[4], 0);
  EXPECT_EQ(out.bytes[5], 127);
  EXPECT_EQ(out.bytes[600], 0);
}

TEST(NnueKernels, PropagateMatchesReference) {
  std::mt19937 rng(13);
  auto stack = std::make_unique<LayerStack>();
  int runs_seen = 0;
  for (int round = 0; round < 30; ++round) {
    for (auto& b : stack->l1_biases) b = int(rng() % 40001) - 20000;
    // Weights up to a magnitude that lets the first layer sum runs of
    // 2^(round % 5) groups in 16 bits; one output has every weight at that
    // magnitude, the largest sums a run may hold (with round 1's inputs of
    // 127, 127 * 256 per lane).
    const int magnitude = 128 >> (round % 5);
    for (auto& w : stack->l1_weights) w = std::int8_t(std::max(-128, int(rng() % (2 * magnitude + 1)) - magnitude));
    for (int i = 0; i < ACCUMULATOR_SIZE; ++i)
      stack->l1_weights[l1_weight_position(5, i)] = std::int8_t(std::max(-128, i % 3 ? magnitude : -magnitude));
    for (auto& b : stack->l2_biases) b = int(rng() % 4001) - 2000;
    for (auto& w : stack->l2_weights) w = std::int8_t(rng());
    stack->output_bias = int(rng() % 2001) - 1000;
    for (auto& w : stack->output_weights) w = std::int8_t(rng());
    if (round == 0) stack->l1_biases[30] = 40000000;  // far beyond 16 bits
    set_first_layer_run(*stack);
    runs_seen |= 1 << stack->l1_run_shift;
    TransformedInput input{};
    // One input in 2 to one in 64 non-zero: dense and sparse first layers.
    const int one_in = 2 << (round % 6);
    for (int i = 0; i < ACCUMULATOR_SIZE; ++i)
      input.bytes[i] = rng() % one_in ? 0 : std::uint8_t(rng() % 128);
    if (round == 1) std::memset(input.bytes, 127, sizeof input.bytes);
    const std::int32_t expected = propagate_scalar(*stack, input);
    for (SimdPath path : supported_paths())
      ASSERT_EQ(propagate(*stack, input, path), expected) << simd_path_name(path) << ", round " << round;
  }
  EXPECT_EQ(runs_seen, 0b11111);
}

TEST(NnueKernels, FirstLayerRunsStayWithin16Bits) {
  auto stack = std::make_unique<LayerStack>();
  // One output's weights all of one magnitude but the first; 127 * 258 <=
  // 32767 < 127 * 259, so a run may hold lanes whose magnitudes sum to 258.
  struct Case {
    int magnitude, first, expected_shift;
  } cases[] = {{128, -128, 0}, {64, -64, 1}, {64, 66, 1}, {64, -67, 0}, {32, 32, 2}, {33, 33, 1},
               {16, 16, 3},    {8, 8, 4},    {8, 10, 4},  {8, 11, 3},   {1, 1, 4}};
  for (const Case& c : cases) {
    std::memset(stack->l1_weights, 0, sizeof stack->l1_weights);
    for (int i = 0; i < ACCUMULATOR_SIZE; ++i) stack->l1_weights[l1_weight_position(31, i)] = std::int8_t(-c.magnitude);
    stack->l1_weights[l1_weight_position(31, 0)] = std::int8_t(c.first);
    set_first_layer_run(*stack);
    EXPECT_EQ(stack->l1_run_shift, c.expected_shift) << "magnitude " << c.magnitude << ", first " << c.first;
  }
}

TEST(NnueKernels, OutputScalingTruncatesTowardsZero) {
  EXPECT_EQ(scale_output(-1), 0);
  EXPECT_EQ(scale_output(27), 0);
  // 28 * 9600 / 16384 is 16 after truncation, and 16 / 16 is 1. For 27 the first step gives 15,
  // hence 0.
  EXPECT_EQ(scale_output(28), 1);
  EXPECT_EQ(scale_output(-28), -1);
  // The product with 9600 does not fit in 32 bits, so the expected value is worked out in 64. It
  // is 39321600.
  EXPECT_EQ(scale_output(1 << 30), int((std::int64_t(1 << 30) * 9600 / 16384) / 16));
}

}  // namespace
}  // namespace Tarnwick::Eval::NNUE
