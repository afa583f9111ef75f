// Float <-> integer scales of the trained network.
//
// The trainer works in floating point, but with units chosen so that every
// float value maps onto the engine's integer arithmetic by one constant, and
// with the clamps of that arithmetic built into the float forward pass.
//
// Feature transformer. A float accumulation a stands for the int16 sum
// 255 a, so the transform's clamp to 0..255 becomes a clamp to 0..1 and the
// int8 weights w / 255 lie in [-128/255, 127/255].
//
// Transform. For clamped halves x, y in 0..1 the engine's byte is
// (255x * 255y) >> 9. All activation bytes (0..127) are represented as
// byte / 127 in 0..1, so the transformed input is x y 65025 / 65024 (the
// shift floors; the float pass does not).
//
// First layer. h1 = b1 + sum(byte_i w_i) with int8 w. Its clipped
// activation byte is h1 >> 7, saturating at 127 when h1 = 127 * 128 = 16256,
// so the float sum is h1 / 16256: then the clipped activation is clamp(h, 0, 1),
// the weights are w / 128 (in [-1, 127/128]) and the biases b1 / 16256. The
// squared activation (h1 * h1) >> 21 becomes min(1, h^2 127/128).
//
// Second layer. Same reasoning with the clipped shift 6: the float sum is
// h2 / 8128 (127 * 64), the weights w / 64 (in [-2, 127/64]), the biases
// b2 / 8128, and (h2 * h2) >> 19 becomes min(1, h^2 127/128) again.
//
// Output. The engine's score is out * 9600 / 16384 / 16 = out * 75 / 2048
// internal units, so the float output is kept in internal units: an output
// weight w stands for w * 127 * 75 / 2048 units per unit of activation, the
// bias for b * 75 / 2048 units, and the direct term h1[30] - h1[31] enters
// with the gain 16256 * 75 / 2048 on the float first-layer sums.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "nnue/architecture.h"

namespace Tarnwick::Training {

constexpr float FT_SCALE = 255.0f;
constexpr float TRANSFORM_GAIN = 65025.0f / 65024.0f;
constexpr float L1_SUM_SCALE = 16256.0f;  // first-layer integer sum per float unit
constexpr float L1_WEIGHT_SCALE = 128.0f;
constexpr float L2_SUM_SCALE = 8128.0f;
constexpr float L2_WEIGHT_SCALE = 64.0f;
constexpr float SQUARE_GAIN = 127.0f / 128.0f;

// Internal score units per integer step of the raw output.
constexpr double OUTPUT_UNIT =
    double(Eval::NNUE::OUTPUT_SCALE) / (1 << Eval::NNUE::WEIGHT_SCALE_BITS) / Eval::NNUE::OUTPUT_DIVISOR;
constexpr float OUTPUT_WEIGHT_SCALE = float(1.0 / (127.0 * OUTPUT_UNIT));  // int steps per float unit
constexpr float OUTPUT_BIAS_SCALE = float(1.0 / OUTPUT_UNIT);
constexpr float DIRECT_GAIN = float(16256.0 * OUTPUT_UNIT);

// Float ranges of the int8 weights.
constexpr float FT_WEIGHT_MIN = -128.0f / FT_SCALE, FT_WEIGHT_MAX = 127.0f / FT_SCALE;
constexpr float L1_WEIGHT_MIN = -128.0f / L1_WEIGHT_SCALE, L1_WEIGHT_MAX = 127.0f / L1_WEIGHT_SCALE;
constexpr float L2_WEIGHT_MIN = -128.0f / L2_WEIGHT_SCALE, L2_WEIGHT_MAX = 127.0f / L2_WEIGHT_SCALE;
constexpr float OUTPUT_WEIGHT_MIN = -128.0f / OUTPUT_WEIGHT_SCALE, OUTPUT_WEIGHT_MAX = 127.0f / OUTPUT_WEIGHT_SCALE;

// Rounds to the nearest integer and saturates to the given range.
template <typename Int>
Int quantise(float x, float scale, double lo, double hi) {
  return Int(std::clamp(std::nearbyint(double(x) * scale), lo, hi));
}
inline std::int8_t quantise8(float x, float scale) { return quantise<std::int8_t>(x, scale, -128, 127); }
inline std::int16_t quantise16(float x, float scale) { return quantise<std::int16_t>(x, scale, -32768, 32767); }
inline std::int32_t quantise32(float x, float scale) {
  return quantise<std::int32_t>(x, scale, -2147483648.0, 2147483647.0);
}

// Activation bytes of a layer sum, as the engine computes them: the sum is
// saturated to 16 bits, then squared or clipped with the layer's shift.
inline std::int32_t saturate16(std::int32_t x) { return std::clamp(x, -32768, 32767); }
inline int squared_byte(std::int32_t x, int shift) {
  const std::int64_t s = saturate16(x);
  return int(std::min<std::int64_t>(127, (s * s) >> shift));
}
inline int clipped_byte(std::int32_t x, int shift) { return std::min(127, std::max(saturate16(x), 0) >> shift); }

}  // namespace Tarnwick::Training
