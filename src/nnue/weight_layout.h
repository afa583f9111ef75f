// In-memory arrangement of parameters for the vector code. The network file
// holds everything in natural order; loading arranges, saving restores.
#pragma once

#include "nnue/architecture.h"

namespace Tarnwick::Eval::NNUE {

// Accumulations (and the biases) keep the 8-neuron groups 1 and 2 of every
// 32-neuron block swapped: pairwise byte interleaving works within 128-bit
// halves, so that is the order in which two widened weight rows come out.
// The mapping is its own inverse.
constexpr int accumulator_position(int neuron) {
  const int group = (neuron >> 3) & 3;
  const int swapped = group == 1 ? 2 : group == 2 ? 1 : group;
  return (neuron & ~31) | (swapped << 3) | (neuron & 7);
}

// Feature-transformer rows (piece-square, threat and pawn-pair weights) keep
// the 8-neuron groups of every 64-neuron chunk in bit-reversed order
// (0, 4, 2, 6, 1, 5, 3, 7). Interleaving two rows byte by byte within 128-bit
// halves then yields 16-bit sums in accumulator order with 512-bit registers
// (one register per 32 accumulator positions) and with 256-bit registers
// (one per 16 positions, the registers of a chunk stored in the order 0, 2,
// 1, 3). The mapping from neuron to byte is its own inverse.
constexpr int row_position(int neuron) {
  const int group = (neuron >> 3) & 7;
  const int reversed = ((group & 1) << 2) | (group & 2) | (group >> 2);
  return (neuron & ~63) | (reversed << 3) | (neuron & 7);
}

// First layer: the four weights of one output for four consecutive inputs are
// adjacent, and one group of four inputs owns a 128-byte block (32 outputs).
constexpr int l1_weight_position(int output, int input) {
  return (input & 3) + 4 * output + 128 * (input >> 2);
}

// Second layer: the same arrangement over its 64 inputs (activation bytes in
// memory order), so that its sums, like the first layer's, come out in output
// order from a broadcast group of four inputs.
static_assert(L2_SIZE == L1_SIZE);
constexpr int l2_weight_position(int output, int input) { return l1_weight_position(output, input); }

// Packing 32-bit sums down to bytes interleaves 128-bit halves, so activation
// byte p of a 32-neuron block belongs to this neuron.
constexpr int activation_neuron(int p) { return ((p >> 2) & 3) * 8 + (p >> 4) * 4 + (p & 3); }

}  // namespace Tarnwick::Eval::NNUE
