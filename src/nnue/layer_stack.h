// From the two accumulations to the network score: the transform into 1024
// input bytes, the choice of layer stack, the forward pass through it and
// the final scaling.
#pragma once

#include <cstdint>

#include "core/position.h"
#include "nnue/accumulator.h"
#include "nnue/network.h"
#include "nnue/simd.h"

namespace Tarnwick::Eval::NNUE {

struct alignas(64) TransformedInput {
  alignas(64) std::uint8_t bytes[ACCUMULATOR_SIZE];
};

// Side to move's accumulation first, then the other side's. With
// Halves::LOWER the accumulations hold their lower halves only, and each
// neuron is paired with itself.
void transform(const std::int16_t* us, const std::int16_t* them, TransformedInput& out, Halves halves,
               SimdPath path = simd_path());
void transform_scalar(const std::int16_t* us, const std::int16_t* them, TransformedInput& out);

int output_bucket(const Position& pos);

// Sets l1_run_shift for the stack's first-layer weights: the largest run of
// consecutive input groups (up to 16) whose products, pairwise, can never
// leave the 16-bit range for any inputs (at most 127). Zero leaves every
// group to be widened on its own, which is exact for any weights.
void set_first_layer_run(LayerStack& stack);

// Raw output of one layer stack.
std::int32_t propagate(const LayerStack& stack, const TransformedInput& input, SimdPath path = simd_path());
std::int32_t propagate_scalar(const LayerStack& stack, const TransformedInput& input);

// Raw output to internal score units (truncating divisions).
constexpr int scale_output(std::int32_t out) {
  return int((std::int64_t(out) * OUTPUT_SCALE / (1 << WEIGHT_SCALE_BITS)) / OUTPUT_DIVISOR);
}

// Network score of the position for the side to move, in internal units.
int evaluate_network(const Network& network, const Position& pos, AccumulatorStack& stack, RefreshCache& cache);

}  // namespace Tarnwick::Eval::NNUE
