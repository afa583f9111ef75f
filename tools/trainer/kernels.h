// Element-wise kernels of the trainer's hot loops, compiled twice: for AVX2
// and for AVX-512, chosen at run time by what the processor supports. Every
// kernel does the same operations in the same order on each element, with no
// fused multiply-adds and no reassociation, so that both give bit-identical
// results: the same seed and data train the same network on either machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tarnwick::Training::Kernels {

// Neurons per tile of the row-gradient pass: one of these widths. Wide tiles
// read the row tables in longer runs; narrow ones give many threads enough
// tiles to share.
constexpr int TILE_WIDTHS[] = {32, 64, 128, 256};
constexpr int MAX_TILE = 256;

struct AdamParams {
  float step, root_correction, beta1, beta2, epsilon, lo, hi;
};

struct Table {
  const char* name;
  // out[n] = the int8 weight of ((row[n] + factors[0][n]) + factors[1][n]) ...
  // (count factor rows), rounded and saturated exactly as on export.
  void (*quantise_row)(const float* row, const float* const* factors, int count, std::int8_t* out);
  // acc[n] = bias[n] + sum of rows[k][n], in 16-bit wrap-around arithmetic
  // as the engine accumulates, over all 1024 neurons in natural order.
  void (*accumulate)(std::int16_t* acc, const std::int16_t* bias, const std::int8_t* const* rows, int count);
  // g = sum over k of the `width` floats at base + slots[k] * width, in order
  // (width: one of TILE_WIDTHS).
  void (*gather_tile)(float* g, const float* base, const std::uint32_t* slots, std::size_t count, int width);
  // dst += src over `width` floats.
  void (*add_tile)(float* dst, const float* src, int width);
  // An Adam step of n parameters, results within [lo, hi].
  void (*adam)(float* w, float* m, float* v, const float* g, int n, const AdamParams& p);
};

extern const Table AVX2_TABLE;
extern const Table AVX512_TABLE;

// The kernels in use: AVX-512 when the processor has it, unless the
// environment variable VELMORA_TRAINER_SIMD is "avx2" or select() said so.
const Table& active();
// "avx2" or "avx512"; false when unknown or not supported here.
bool select(const std::string& name);
bool avx512_supported();

}  // namespace Tarnwick::Training::Kernels
