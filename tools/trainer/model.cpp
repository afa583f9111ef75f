#include "trainer/model.h"

#include <algorithm>
#include <cstring>

#include "nnue/layer_stack.h"
#include "trainer/scales.h"

namespace Tarnwick::Training {

namespace {

inline float clamp01(float x) { return std::min(1.0f, std::max(0.0f, x)); }
inline bool in_range(float x) { return x > 0.0f && x < 1.0f; }

// Nearest integer, ties to even, for |x| < 2^22; written out so that the
// row loops vectorise without special floating-point flags.
inline float round_to_int(float x) { return (x + 12582912.0f) - 12582912.0f; }

// Integer steps of a transformer weight, limited to the int8 range as on export.
inline float weight_steps(float w) { return std::clamp(round_to_int(w * FT_SCALE), -128.0f, 127.0f); }

inline void add_row(float* __restrict acc, const float* __restrict row) {
  for (int n = 0; n < ACCUMULATOR_SIZE; ++n) acc[n] += weight_steps(row[n]);
}

// A piece-square row with its factoriser row folded in, as on export.
inline void add_folded_row(float* __restrict acc, const float* __restrict row, const float* __restrict factor) {
  for (int n = 0; n < ACCUMULATOR_SIZE; ++n) acc[n] += weight_steps(row[n] + factor[n]);
}

// Squared and clipped activations of a layer's sums, with their derivatives.
inline float squared(float h) { return std::min(1.0f, h * h * SQUARE_GAIN); }
inline float squared_slope(float h) { return h * h * SQUARE_GAIN < 1.0f ? 2.0f * SQUARE_GAIN * h : 0.0f; }
inline float clipped_slope(float h) { return in_range(h) ? 1.0f : 0.0f; }

}  // namespace

// The forward pass computes exactly what the engine computes from the
// quantised weights (rounded weights, integer sums, the floors of the
// transform and of the activations), so that the loss is the loss of the
// exported network. The backward pass treats rounding and floors as the
// identity (straight-through), so the float weights keep learning below one
// integer step.
float forward(const FloatNetwork& net, const ActiveRows& active, int bucket, bool use_factoriser,
              ForwardState& st) {
  st.bucket = bucket;
  for (int side = 0; side < 2; ++side) {
    float* acc = st.acc[side];
    for (int n = 0; n < ACCUMULATOR_SIZE; ++n) acc[n] = round_to_int(net.biases()[n] * FT_SCALE);
    for (int k = 0; k < active.count[side]; ++k) {
      const int r = int(active.rows[side][k]);
      if (use_factoriser && factor_row(r) >= 0) add_folded_row(acc, net.row(r), net.row(factor_row(r)));
      else add_row(acc, net.row(r));
    }
    float* in = st.in + side * HALF_SIZE;
    for (int i = 0; i < HALF_SIZE; ++i) {
      const int x = int(std::clamp(acc[i], 0.0f, 255.0f)), y = int(std::clamp(acc[i + HALF_SIZE], 0.0f, 255.0f));
      in[i] = float((x * y) >> 9) * (1.0f / 127.0f);
    }
    for (int n = 0; n < ACCUMULATOR_SIZE; ++n) acc[n] *= 1.0f / FT_SCALE;
  }

  const FloatStack& s = net.stack(bucket);
  std::int32_t h1[L1_SIZE];
  for (int j = 0; j < L1_SIZE; ++j) h1[j] = quantise32(s.b1[j], L1_SUM_SCALE);
  st.nonzero_count = 0;
  for (int i = 0; i < ACCUMULATOR_SIZE; ++i) {
    const float x = st.in[i];
    if (x == 0.0f) continue;
    st.nonzero[st.nonzero_count++] = std::uint16_t(i);
    const int byte = int(round_to_int(x * 127.0f));
    for (int j = 0; j < L1_SIZE; ++j)
      h1[j] += byte * int(std::clamp(round_to_int(s.w1[i][j] * L1_WEIGHT_SCALE), -128.0f, 127.0f));
  }
  int u[OUTPUT_INPUTS];
  for (int j = 0; j < L1_SIZE; ++j) {
    st.h1[j] = float(h1[j]) / L1_SUM_SCALE;
    u[j] = squared_byte(h1[j], 21);
    u[L1_SIZE + j] = clipped_byte(h1[j], 7);
  }
  for (int j = 0; j < L2_SIZE; ++j) {
    std::int32_t h2 = quantise32(s.b2[j], L2_SUM_SCALE);
    for (int i = 0; i < L2_INPUTS; ++i) h2 += u[i] * quantise8(s.w2[j][i], L2_WEIGHT_SCALE);
    st.h2[j] = float(h2) / L2_SUM_SCALE;
    u[L2_INPUTS + j] = squared_byte(h2, 19);
    u[L2_INPUTS + L2_SIZE + j] = clipped_byte(h2, 6);
  }
  std::int32_t out = quantise32(s.b3, OUTPUT_BIAS_SCALE);
  for (int k = 0; k < OUTPUT_INPUTS; ++k) {
    out += u[k] * quantise8(s.w3[k], OUTPUT_WEIGHT_SCALE);
    st.u[k] = float(u[k]) * (1.0f / 127.0f);
  }
  st.output = float(scale_output(out + h1[30] - h1[31]));
  return st.output;
}

void backward(const FloatNetwork& net, const ForwardState& st, float d_out, FloatStack& g,
              float (*d_acc)[ACCUMULATOR_SIZE]) {
  const FloatStack& s = net.stack(st.bucket);
  float du[OUTPUT_INPUTS];
  g.b3 += d_out;
  for (int k = 0; k < OUTPUT_INPUTS; ++k) {
    g.w3[k] += d_out * st.u[k];
    du[k] = d_out * s.w3[k];
  }
  for (int j = 0; j < L2_SIZE; ++j) {
    const float h = st.h2[j];
    const float dh = du[L2_INPUTS + j] * squared_slope(h) + du[L2_INPUTS + L2_SIZE + j] * clipped_slope(h);
    if (dh == 0.0f) continue;
    g.b2[j] += dh;
    for (int i = 0; i < L2_INPUTS; ++i) {
      g.w2[j][i] += dh * st.u[i];
      du[i] += dh * s.w2[j][i];
    }
  }
  float dh1[L1_SIZE];
  for (int j = 0; j < L1_SIZE; ++j) {
    const float h = st.h1[j];
    dh1[j] = du[j] * squared_slope(h) + du[L1_SIZE + j] * clipped_slope(h);
  }
  dh1[30] += DIRECT_GAIN * d_out;
  dh1[31] -= DIRECT_GAIN * d_out;
  for (int j = 0; j < L1_SIZE; ++j) g.b1[j] += dh1[j];

  std::memset(d_acc, 0, sizeof(float) * 2 * ACCUMULATOR_SIZE);
  for (int k = 0; k < st.nonzero_count; ++k) {
    const int i = st.nonzero[k];
    const float x = st.in[i];
    float d_in = 0.0f;
    for (int j = 0; j < L1_SIZE; ++j) {
      g.w1[i][j] += x * dh1[j];
      d_in += s.w1[i][j] * dh1[j];
    }
    // Through the product of the two clamped halves.
    const int side = i / HALF_SIZE, n = i % HALF_SIZE;
    const float a = st.acc[side][n], b = st.acc[side][n + HALF_SIZE];
    if (in_range(a)) d_acc[side][n] = d_in * TRANSFORM_GAIN * clamp01(b);
    if (in_range(b)) d_acc[side][n + HALF_SIZE] = d_in * TRANSFORM_GAIN * clamp01(a);
  }
}

}  // namespace Tarnwick::Training
