// Forward and backward pass of one position through the network (units:
// scales.h). The forward pass computes exactly what the engine computes from
// the quantised weights: int8 rows summed in 16-bit wrap-around arithmetic,
// the transform's clamps and floors, the integer layer stack. The backward
// pass treats rounding and floors as the identity (straight-through), so the
// float weights keep learning below one integer step.
#pragma once

#include <cstdint>

#include "trainer/float_network.h"

namespace Tarnwick::Training {

// Active transformer rows of both perspectives, side to move first.
struct ActiveRows {
  const std::uint32_t* rows[2];
  int count[2];
};

// A layer stack rounded to the engine's integers (canonical order), made
// once per batch.
struct QuantisedStack {
  // Inputs in groups of four, each output's four weights together: the
  // layout of byte-quad products.
  std::int8_t w1[ACCUMULATOR_SIZE / 4][L1_SIZE][4];
  std::int32_t b1[L1_SIZE];
  std::int8_t w2[L2_SIZE][L2_INPUTS];
  std::int32_t b2[L2_SIZE];
  std::int8_t w3[OUTPUT_INPUTS];
  std::int32_t b3;
};
void quantise_stack(const FloatStack& s, QuantisedStack& q);

// Everything the backward pass needs from the forward pass.
struct alignas(64) ForwardState {
  alignas(64) float acc[2][ACCUMULATOR_SIZE];  // accumulations / 255
  alignas(64) float in[ACCUMULATOR_SIZE];
  float h1[L1_SIZE];
  float h2[L2_SIZE];
  float u[OUTPUT_INPUTS];  // squared and clipped activations of both layers
  std::uint16_t nonzero[ACCUMULATOR_SIZE];
  int nonzero_count;
  int bucket;
  float output;  // internal units, side to move's view
};

// From the two int16 accumulations (natural neuron order, side to move
// first) to the network score in internal units.
float forward_from_accumulations(const QuantisedStack& q, const std::int16_t* us, const std::int16_t* them,
                                 int bucket, ForwardState& st);

// Reference pass over the float network (rows rounded one weight at a time;
// use_factoriser adds the shared piece-square rows): slow, for checks.
float forward(const FloatNetwork& net, const ActiveRows& rows, int bucket, bool use_factoriser, ForwardState& st);

// Adds the gradients of the layer stack to grad (FloatStack-shaped) and
// writes the gradient of both accumulations, given d(loss)/d(output).
void backward(const FloatStack& s, const ForwardState& st, float d_output, FloatStack& grad,
              float (*d_acc)[ACCUMULATOR_SIZE]);

}  // namespace Tarnwick::Training
