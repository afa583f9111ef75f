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

// First layer: the four weights of one output for four consecutive inputs are
// adjacent, and one group of four inputs owns a 128-byte block (32 outputs).
constexpr int l1_weight_position(int output, int input) {
  return (input & 3) + 4 * output + 128 * (input >> 2);
}

// Packing 32-bit sums down to bytes interleaves 128-bit halves, so activation
// byte p of a 32-neuron block belongs to this neuron.
constexpr int activation_neuron(int p) { return ((p >> 2) & 3) * 8 + (p >> 4) * 4 + (p & 3); }

}  // namespace Tarnwick::Eval::NNUE
