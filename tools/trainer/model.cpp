/*
 * Runs one position through the network in the engine's integer arithmetic and carries a gradient
 * back through the float weights. quantise_stack rounds a float stack, forward_from_accumulations
 * turns two int16 accumulations into a score and leaves its intermediate values in a ForwardState,
 * and backward reads that state beside the unrounded stack. A backward call therefore needs the
 * state of the forward call for the same position and the float stack that the integers were made
 * from. The slower forward rebuilds accumulations and stack at each call and ends in the same
 * integer pass.
 */
#include "trainer/model.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <immintrin.h>

#include "nnue/layer_stack.h"
#include "trainer/scales.h"

namespace Tarnwick::Training {

namespace {

typedef float F32x8 __attribute__((vector_size(32)));

inline float clamp01(float x) { return std::min(1.0f, std::max(0.0f, x)); }
// Strict at both ends: a value of exactly 0 or 1 counts as clamped and gets no gradient.
inline bool in_range(float x) { return x > 0.0f && x < 1.0f; }

// Squared and clipped activations of a layer's sums, with their derivatives.
inline float squared_slope(float h) { return h * h * SQUARE_GAIN < 1.0f ? 2.0f * SQUARE_GAIN * h : 0.0f; }
inline float clipped_slope(float h) { return in_range(h) ? 1.0f : 0.0f; }

// h1 = b1 + the inputs times the first layer's weights, four inputs at a
// time (pairs of byte products stay within 16 bits: 2 x 127 x 128 < 32768);
// integer sums, so the order does not matter.
void first_layer(const QuantisedStack& q, const std::uint8_t* bytes, std::int32_t* h1) {
  constexpr int VECTORS = L1_SIZE / 8;
  __m256i sum[VECTORS];
  for (int c = 0; c < VECTORS; ++c) sum[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.b1 + 8 * c));
  const __m256i ones = _mm256_set1_epi16(1);
  for (int g = 0; g < ACCUMULATOR_SIZE / 4; ++g) {
    std::int32_t quad;
    std::memcpy(&quad, bytes + 4 * g, sizeof quad);
    // Four zero bytes add nothing to any output, so the skip saves time without changing the sums.
    if (quad == 0) continue;
    const __m256i x = _mm256_set1_epi32(quad);
    for (int c = 0; c < VECTORS; ++c) {
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&q.w1[g][8 * c][0]));
      // The activations must be the first operand: maddubs reads that one as unsigned bytes and
      // the other as signed. The multiplication by ones then adds neighbouring 16-bit sums into
      // one 32-bit lane per output.
      sum[c] = _mm256_add_epi32(sum[c], _mm256_madd_epi16(_mm256_maddubs_epi16(x, w), ones));
    }
  }
  for (int c = 0; c < VECTORS; ++c) _mm256_storeu_si256(reinterpret_cast<__m256i*>(h1 + 8 * c), sum[c]);
}

}  // namespace

// Weight (i, j) of the first layer goes to group i / 4, place i % 4: input 5 lands in w1[1][j][1],
// where the second byte of the second quad in first_layer meets it.
void quantise_stack(const FloatStack& s, QuantisedStack& q) {
  for (int i = 0; i < ACCUMULATOR_SIZE; ++i)
    for (int j = 0; j < L1_SIZE; ++j) q.w1[i / 4][j][i % 4] = quantise8(s.w1[i][j], L1_WEIGHT_SCALE);
  for (int j = 0; j < L1_SIZE; ++j) q.b1[j] = quantise32(s.b1[j], L1_SUM_SCALE);
  for (int j = 0; j < L2_SIZE; ++j) {
    q.b2[j] = quantise32(s.b2[j], L2_SUM_SCALE);
    for (int i = 0; i < L2_INPUTS; ++i) q.w2[j][i] = quantise8(s.w2[j][i], L2_WEIGHT_SCALE);
  }
  for (int k = 0; k < OUTPUT_INPUTS; ++k) q.w3[k] = quantise8(s.w3[k], OUTPUT_WEIGHT_SCALE);
  q.b3 = quantise32(s.b3, OUTPUT_BIAS_SCALE);
}

float forward_from_accumulations(const QuantisedStack& q, const std::int16_t* us, const std::int16_t* them,
                                 int bucket, ForwardState& st) {
  st.bucket = bucket;
  alignas(32) std::uint8_t bytes[ACCUMULATOR_SIZE];
  const std::int16_t* sides[2] = {us, them};
  for (int side = 0; side < 2; ++side) {
    const std::int16_t* acc = sides[side];
    for (int i = 0; i < HALF_SIZE; ++i) {
      const int x = std::clamp<int>(acc[i], 0, 255), y = std::clamp<int>(acc[i + HALF_SIZE], 0, 255);
      // At most 255 x 255 = 65025, which shifts down to 127, the limit first_layer counts on; 16 x
      // 16 = 256 already gives 0.
      bytes[side * HALF_SIZE + i] = std::uint8_t((x * y) >> 9);
    }
    // Stored before clamping, because backward decides from this value whether the neuron was
    // inside the clamp range.
    for (int n = 0; n < ACCUMULATOR_SIZE; ++n) st.acc[side][n] = float(acc[n]) * (1.0f / FT_SCALE);
  }

  st.nonzero_count = 0;
  for (int i = 0; i < ACCUMULATOR_SIZE; ++i) {
    const int byte = bytes[i];
    st.in[i] = float(byte) * (1.0f / 127.0f);
    if (byte != 0) st.nonzero[st.nonzero_count++] = std::uint16_t(i);
  }
  std::int32_t h1[L1_SIZE];
  first_layer(q, bytes, h1);
  // First-layer activations start at 0 (squared) and L1_SIZE (clipped), second-layer ones at
  // L2_INPUTS and L2_INPUTS + L2_SIZE; backward indexes du by the same offsets.
  int u[OUTPUT_INPUTS];
  for (int j = 0; j < L1_SIZE; ++j) {
    st.h1[j] = float(h1[j]) / L1_SUM_SCALE;
    // The squared byte keeps the size of negative sums: h1 = -8128 gives 31 here and 0 in the
    // clipped byte, while 16256 gives 126 and 127.
    u[j] = squared_byte(h1[j], 21);
    u[L1_SIZE + j] = clipped_byte(h1[j], 7);
  }
  for (int j = 0; j < L2_SIZE; ++j) {
    std::int32_t h2 = q.b2[j];
    for (int i = 0; i < L2_INPUTS; ++i) h2 += u[i] * q.w2[j][i];
    st.h2[j] = float(h2) / L2_SUM_SCALE;
    u[L2_INPUTS + j] = squared_byte(h2, 19);
    u[L2_INPUTS + L2_SIZE + j] = clipped_byte(h2, 6);
  }
  std::int32_t out = q.b3;
  for (int k = 0; k < OUTPUT_INPUTS; ++k) {
    out += u[k] * q.w3[k];
    st.u[k] = float(u[k]) * (1.0f / 127.0f);
  }
  st.output = float(scale_output(out + h1[30] - h1[31]));
  return st.output;
}

float forward(const FloatNetwork& net, const ActiveRows& active, int bucket, bool use_factoriser,
              ForwardState& st) {
  std::int16_t acc[2][ACCUMULATOR_SIZE];
  for (int side = 0; side < 2; ++side) {
    for (int n = 0; n < ACCUMULATOR_SIZE; ++n) acc[side][n] = quantise16(net.biases()[n], FT_SCALE);
    for (int k = 0; k < active.count[side]; ++k) {
      const int r = int(active.rows[side][k]);
      const FactorList& f = factors_of(r, true);
      for (int n = 0; n < ACCUMULATOR_SIZE; ++n) {
        // The factoriser is added before rounding, since rounding each part alone could differ:
        // two parts of 0.4 steps make 0.8 and round to 1, but separately both round to 0.
        float x = net.row(r)[n];
        for (int j = 0; use_factoriser && j < f.count; ++j) x += net.row(f.rows[j])[n];
        acc[side][n] = std::int16_t(std::uint16_t(acc[side][n]) + std::uint16_t(quantise8(x, FT_SCALE)));
      }
    }
  }
  auto q = std::make_unique<QuantisedStack>();
  quantise_stack(net.stack(bucket), *q);
  return forward_from_accumulations(*q, acc[0], acc[1], bucket, st);
}

void backward(const FloatStack& s, const ForwardState& st, float d_out, FloatStack& g,
              float (*d_acc)[ACCUMULATOR_SIZE]) {
  float du[OUTPUT_INPUTS];
  g.b3 += d_out;
  for (int k = 0; k < OUTPUT_INPUTS; ++k) {
    g.w3[k] += d_out * st.u[k];
    du[k] = d_out * s.w3[k];
  }
  // This loop must finish before dh1 is formed: du of a first-layer activation starts with its
  // direct share from the output layer and gains one more share from each second-layer neuron.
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
  // The direct term skips the activations, so these two sums receive a gradient even where both
  // slopes are zero.
  dh1[30] += DIRECT_GAIN * d_out;
  dh1[31] -= DIRECT_GAIN * d_out;
  for (int j = 0; j < L1_SIZE; ++j) g.b1[j] += dh1[j];

  alignas(64) float d_in[ACCUMULATOR_SIZE] = {};  // zero where the input is
  for (int k = 0; k < st.nonzero_count; ++k) {
    const int i = st.nonzero[k];
    const float x = st.in[i];
    for (int j = 0; j < L1_SIZE; ++j) g.w1[i][j] += x * dh1[j];
    // The dot product in eight lanes summed in a fixed order: a strictly
    // sequential sum cannot be vectorised.
    F32x8 part = {};
    for (int c = 0; c < L1_SIZE; c += 8) {
      F32x8 w, d;
      std::memcpy(&w, &s.w1[i][c], sizeof w);
      std::memcpy(&d, &dh1[c], sizeof d);
      part += w * d;
    }
    d_in[i] = ((part[0] + part[4]) + (part[1] + part[5])) + ((part[2] + part[6]) + (part[3] + part[7]));
  }
  // Through the product of the two clamped halves, all neurons at once (a
  // zero input gives zero either way).
  for (int side = 0; side < 2; ++side)
    for (int n = 0; n < HALF_SIZE; ++n) {
      // The derivative of the product by one half is the other half, clamped. With a = 0.5 and b =
      // 1.2, a gets d x 1 and b gets 0. The results are assigned, while the stack gradients in g
      // are added to.
      const float a = st.acc[side][n], b = st.acc[side][n + HALF_SIZE];
      const float d = d_in[side * HALF_SIZE + n] * TRANSFORM_GAIN;
      d_acc[side][n] = in_range(a) ? d * clamp01(b) : 0.0f;
      d_acc[side][n + HALF_SIZE] = in_range(b) ? d * clamp01(a) : 0.0f;
    }
}

}  // namespace Tarnwick::Training
