// The network being trained, in floating point (units: scales.h): the
// feature-transformer rows (piece-square rows of the three variants, threat
// and pawn-pair rows, and the factoriser's shared piece-square rows), the
// transformer biases and the 32 layer stacks. Converts from and to the
// engine's Network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "nnue/network.h"

namespace Tarnwick::Training {

using namespace Eval::NNUE;

// One table of transformer rows: piece-square rows of variant v at
// v * PSQ_FEATURES, threat and pawn-pair rows after them, then the
// factoriser's shared rows: one per piece plane and oriented square (for the
// piece-square rows); one per attacker/victim piece pair, per pair and
// attacker square, and per pair and victim square (for the threat rows); one
// per pawn colour and square (for the pawn-pair rows, two each).
constexpr int THREAT_ROW_BASE = PSQ_VARIANTS * PSQ_FEATURES;
constexpr int FACTOR_ROW_BASE = THREAT_ROW_BASE + THREAT_ROWS;
constexpr int PIECE_PAIRS = 100;  // relative attacker piece x relative victim piece (10 x 10)
constexpr int THREAT_PAIR_BASE = FACTOR_ROW_BASE + PSQ_PLANE_SIZE;
constexpr int THREAT_FROM_BASE = THREAT_PAIR_BASE + PIECE_PAIRS;
constexpr int THREAT_TO_BASE = THREAT_FROM_BASE + PIECE_PAIRS * 64;
constexpr int PAWN_FACTOR_BASE = THREAT_TO_BASE + PIECE_PAIRS * 64;
constexpr int TRANSFORMER_ROWS = PAWN_FACTOR_BASE + 96;
constexpr int FACTOR_ROWS = TRANSFORMER_ROWS - FACTOR_ROW_BASE;

// The piece-square factoriser row shared by a piece-square row (none: -1).
constexpr int factor_row(int row) {
  return row < THREAT_ROW_BASE ? FACTOR_ROW_BASE + (row % PSQ_FEATURES) % PSQ_PLANE_SIZE : -1;
}

// The factoriser rows folded into a feature row, in the order they are
// added; with threat_factors false only the piece-square one.
struct FactorList {
  int count;
  int rows[3];
};
const FactorList& factors_of(int row, bool threat_factors);

// One layer stack; the first layer is kept input-major so that the sparse
// inputs touch contiguous 32-float columns.
struct FloatStack {
  float w1[ACCUMULATOR_SIZE][L1_SIZE];
  float b1[L1_SIZE];
  float w2[L2_SIZE][L2_INPUTS];
  float b2[L2_SIZE];
  float w3[OUTPUT_INPUTS];
  float b3;
};
constexpr std::size_t STACK_FLOATS = sizeof(FloatStack) / sizeof(float);
static_assert(sizeof(FloatStack) % sizeof(float) == 0);

// Zero-filled array. Large ones are mapped directly and asked for large
// pages: the row tables are hundreds of megabytes read at random, so small
// pages would miss the TLB on nearly every row. Untouched pages of a large
// block are never materialised.
void* allocate_zeroed(std::size_t bytes);
void release_zeroed(void* p, std::size_t bytes);
struct ZeroedDeleter {
  std::size_t bytes = 0;
  void operator()(void* p) const { release_zeroed(p, bytes); }
};
template <typename T>
using ZeroArray = std::unique_ptr<T[], ZeroedDeleter>;
template <typename T>
ZeroArray<T> make_zero_array(std::size_t n) {
  const std::size_t bytes = std::max<std::size_t>(1, n * sizeof(T));
  return ZeroArray<T>(static_cast<T*>(allocate_zeroed(bytes)), ZeroedDeleter{bytes});
}

class FloatNetwork {
 public:
  FloatNetwork();

  float* row(int r) { return &rows[std::size_t(r) * ACCUMULATOR_SIZE]; }
  const float* row(int r) const { return &rows[std::size_t(r) * ACCUMULATOR_SIZE]; }
  float* biases() { return bias.get(); }
  const float* biases() const { return bias.get(); }
  FloatStack& stack(int b) { return stacks[b]; }
  const FloatStack& stack(int b) const { return stacks[b]; }
  float* stack_floats() { return reinterpret_cast<float*>(stacks.get()); }

  // Fresh start: transformer rows zero (rows of features never seen stay
  // zero), biases at the middle of the clamp range, layer stacks drawn from
  // a seeded uniform distribution. A positive factoriser_spread draws the
  // shared piece-square rows from [-spread, spread] instead, which makes
  // neurons n and n + HALF_SIZE differ (from zero they stay equal forever).
  void init_random(std::uint64_t seed, float factoriser_spread = 0.0f);
  // Start from a quantised network: every parameter divided by its scale,
  // the factoriser rows zero.
  void dequantise(const Network& net);
  // Breaks the symmetry of an imported network whose unused parts are all
  // zero (the gradient of an all-zero part is zero): transformer neuron pairs
  // with no bias and no weight get the fresh-start bias, and every layer-stack
  // weight that is exactly zero gets a random value of one integer step.
  void revive_unused(std::uint64_t seed);
  // The quantised network: factoriser rows folded into every piece-square
  // row of every king bucket and variant, all values rounded and saturated
  // to their integer ranges, arranged as the engine keeps them.
  void quantise(Network& net) const;

  // Quantised value of one effective transformer weight (factoriser folded in).
  std::int8_t quantised_weight(int r, int neuron) const;

 private:
  ZeroArray<float> rows;
  ZeroArray<float> bias;
  ZeroArray<FloatStack> stacks;
};

}  // namespace Tarnwick::Training
