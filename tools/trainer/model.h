// Float forward and backward pass of one position through the network, with
// the clamps of the integer network (units: scales.h).
#pragma once

#include <cstdint>

#include "trainer/float_network.h"

namespace Tarnwick::Training {

// Active transformer rows of both perspectives, side to move first.
struct ActiveRows {
  const std::uint32_t* rows[2];
  int count[2];
};

// Everything the backward pass needs from the forward pass.
struct alignas(32) ForwardState {
  alignas(32) float acc[2][ACCUMULATOR_SIZE];
  alignas(32) float in[ACCUMULATOR_SIZE];
  float h1[L1_SIZE];
  float h2[L2_SIZE];
  float u[OUTPUT_INPUTS];  // squared and clipped activations of both layers
  std::uint16_t nonzero[ACCUMULATOR_SIZE];
  int nonzero_count;
  int bucket;
  float output;  // internal units, side to move's view
};

// Returns the network score in internal units. use_factoriser adds the
// shared piece-square rows to the piece-square rows.
float forward(const FloatNetwork& net, const ActiveRows& rows, int bucket, bool use_factoriser,
              ForwardState& st);

// Adds the gradients of the layer stack to grad (FloatStack-shaped) and
// writes the gradient of both accumulations, given d(loss)/d(output).
void backward(const FloatNetwork& net, const ForwardState& st, float d_output, FloatStack& grad,
              float (*d_acc)[ACCUMULATOR_SIZE]);

}  // namespace Tarnwick::Training
