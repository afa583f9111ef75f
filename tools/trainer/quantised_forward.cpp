/*
 * Computes the network score directly from the float network, rounding each weight at the moment
 * it is used. It keeps no state for a backward pass and skips no zero inputs, which makes it a
 * plain counterpart to forward_from_accumulations() in the model code; the shifts and the layout
 * of u must agree in both.
 */
#include "trainer/quantised_forward.h"

#include <algorithm>
#include <cstdint>

#include "nnue/layer_stack.h"
#include "trainer/scales.h"

namespace Tarnwick::Training {

int quantised_forward(const FloatNetwork& net, const ActiveRows& active, int bucket) {
  std::uint8_t in[ACCUMULATOR_SIZE];
  for (int side = 0; side < 2; ++side) {
    // Summing in 32 bits and wrapping once at the end equals wrapping after each row. A sum of
    // 40000 becomes -25536 and clamps to 0; 70000 becomes 4464 and clamps to 255.
    std::int32_t acc[ACCUMULATOR_SIZE];
    for (int n = 0; n < ACCUMULATOR_SIZE; ++n) acc[n] = quantise16(net.biases()[n], FT_SCALE);
    for (int k = 0; k < active.count[side]; ++k)
      for (int n = 0; n < ACCUMULATOR_SIZE; ++n) acc[n] += net.quantised_weight(int(active.rows[side][k]), n);
    for (int i = 0; i < HALF_SIZE; ++i) {
      // The accumulation is kept in 16 bits with wrap-around.
      const int x = std::clamp<int>(std::int16_t(acc[i]), 0, 255);
      const int y = std::clamp<int>(std::int16_t(acc[i + HALF_SIZE]), 0, 255);
      in[side * HALF_SIZE + i] = std::uint8_t((x * y) >> 9);
    }
  }

  const FloatStack& s = net.stack(bucket);
  std::int32_t h1[L1_SIZE];
  int u[OUTPUT_INPUTS];
  for (int j = 0; j < L1_SIZE; ++j) {
    h1[j] = quantise32(s.b1[j], L1_SUM_SCALE);
    for (int i = 0; i < ACCUMULATOR_SIZE; ++i) h1[j] += int(in[i]) * quantise8(s.w1[i][j], L1_WEIGHT_SCALE);
    u[j] = squared_byte(h1[j], 21);
    u[L1_SIZE + j] = clipped_byte(h1[j], 7);
  }
  for (int j = 0; j < L2_SIZE; ++j) {
    std::int32_t h2 = quantise32(s.b2[j], L2_SUM_SCALE);
    for (int i = 0; i < L2_INPUTS; ++i) h2 += u[i] * quantise8(s.w2[j][i], L2_WEIGHT_SCALE);
    u[L2_INPUTS + j] = squared_byte(h2, 19);
    u[L2_INPUTS + L2_SIZE + j] = clipped_byte(h2, 6);
  }
  std::int32_t out = quantise32(s.b3, OUTPUT_BIAS_SCALE);
  for (int k = 0; k < OUTPUT_INPUTS; ++k) out += u[k] * quantise8(s.w3[k], OUTPUT_WEIGHT_SCALE);
  // The raw first-layer sums 30 and 31 join before scaling, as they share the integer unit of out.
  return scale_output(out + h1[30] - h1[31]);
}

}  // namespace Tarnwick::Training
