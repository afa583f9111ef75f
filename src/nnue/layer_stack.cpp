// Transform and layer-stack forward pass, vector and reference versions.
#include "nnue/layer_stack.h"

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "nnue/weight_layout.h"

namespace Tarnwick::Eval::NNUE {

namespace {

inline __m256i load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// Squared activations (x * x >> shift, at most 127) and clipped ones
// (max(x, 0) >> shift, at most 127) of 32 sums, after saturating them to
// 16 bits. The bytes come out in activation_neuron order.
template <int SquareShift, int ClipShift>
inline void activate(const __m256i* sums, __m256i& squared, __m256i& clipped) {
  const __m256i a = _mm256_packs_epi32(sums[0], sums[1]);
  const __m256i b = _mm256_packs_epi32(sums[2], sums[3]);
  const __m256i sa = _mm256_srli_epi16(_mm256_mulhi_epi16(a, a), SquareShift - 16);
  const __m256i sb = _mm256_srli_epi16(_mm256_mulhi_epi16(b, b), SquareShift - 16);
  squared = _mm256_packs_epi16(sa, sb);
  const __m256i ca = _mm256_srai_epi16(a, ClipShift);
  const __m256i cb = _mm256_srai_epi16(b, ClipShift);
  clipped = _mm256_max_epi8(_mm256_packs_epi16(ca, cb), _mm256_setzero_si256());
}

inline std::int32_t horizontal_sum(__m256i v) {
  __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
  return _mm_cvtsi128_si32(x);
}

// Products of unsigned input bytes with signed weights, pairwise into 16 and
// then into 32 bits.
inline __m256i dot4(__m256i in, __m256i w) {
  return _mm256_madd_epi16(_mm256_maddubs_epi16(in, w), _mm256_set1_epi16(1));
}

// A sum that wraps around in 32 bits, as the vector additions do: the
// reference path then gives the same value even for biases at the ends of
// their range.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) { return std::int32_t(std::uint32_t(a) + std::uint32_t(b)); }

// The output: its bias, the output layer's products and the two first-layer
// sums passed through. Widened and saturated, since each of them may be near
// the 32-bit limits in a network with extreme parameters.
std::int32_t output_sum(std::int32_t bias, std::int32_t products, std::int32_t pass_plus, std::int32_t pass_minus) {
  const std::int64_t sum = std::int64_t(bias) + products + pass_plus - pass_minus;
  return std::int32_t(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
}

int sat16(std::int32_t x) { return std::clamp(x, -32768, 32767); }
int squared_l1(std::int32_t x) { return std::min(127, (sat16(x) * sat16(x)) >> 21); }
int clipped_l1(std::int32_t x) { return std::min(127, std::max(sat16(x), 0) >> 7); }
int squared_l2(std::int32_t x) { return std::min(127, (sat16(x) * sat16(x)) >> 19); }
int clipped_l2(std::int32_t x) { return std::min(127, std::max(sat16(x), 0) >> 6); }

// Everything after the first layer's sums: activations, the second layer and
// the output, with 256-bit registers (finish_vnni below uses 512-bit
// multiply-adds).
inline std::int32_t finish(const LayerStack& stack, __m256i* h1) {
  alignas(32) std::int32_t h1_raw[L1_SIZE];
  for (int r = 0; r < 4; ++r) _mm256_store_si256(reinterpret_cast<__m256i*>(h1_raw + 8 * r), h1[r]);

  __m256i u[4];  // squared and clipped activations of both hidden layers
  activate<21, 7>(h1, u[0], u[1]);

  // Second layer: each group of four activations against its 128-byte block
  // of weights, the sums in output order. A 128-bit half of the activations
  // fills both halves of a register, from which in-lane shuffles broadcast its
  // four groups; two sets of sums keep the additions from waiting on each other.
  __m256i h2[4], odd[4];
  for (int r = 0; r < 4; ++r) h2[r] = load(stack.l2_biases + 8 * r), odd[r] = _mm256_setzero_si256();
  for (int q = 0; q < L2_INPUTS / 16; ++q) {
    const __m256i half = q % 2 ? _mm256_permute2x128_si256(u[q / 2], u[q / 2], 0x11)
                               : _mm256_permute2x128_si256(u[q / 2], u[q / 2], 0x00);
    const __m256i in[4] = {_mm256_shuffle_epi32(half, 0x00), _mm256_shuffle_epi32(half, 0x55),
                           _mm256_shuffle_epi32(half, 0xAA), _mm256_shuffle_epi32(half, 0xFF)};
    for (int k = 0; k < 4; ++k) {
      const std::int8_t* block = stack.l2_weights + 128 * (4 * q + k);
      __m256i* sums = k % 2 ? odd : h2;
      for (int r = 0; r < 4; ++r) sums[r] = _mm256_add_epi32(sums[r], dot4(in[k], load(block + 32 * r)));
    }
  }
  for (int r = 0; r < 4; ++r) h2[r] = _mm256_add_epi32(h2[r], odd[r]);
  activate<19, 6>(h2, u[2], u[3]);

  __m256i out = _mm256_setzero_si256();
  for (int k = 0; k < 4; ++k) out = _mm256_add_epi32(out, dot4(u[k], load(stack.output_weights + 32 * k)));
  return output_sum(stack.output_bias, horizontal_sum(out), h1_raw[30], h1_raw[31]);
}

inline std::int32_t input_group(const TransformedInput& input, int g) {
  std::int32_t four;
  std::memcpy(&four, input.bytes + 4 * g, 4);
  return four;
}

// First layer. Each group of four inputs owns a 128-byte block of weights
// (four per output). Trained networks leave almost every group non-zero, so
// all groups are visited unless few are non-zero. The sums are exact in every
// order (inputs are at most 127, so the pairwise 16-bit sums cannot saturate).
constexpr int SPARSE_BELOW = 256 * 45 / 100;  // non-zero groups

// Groups of four input bytes that are all zero.
inline int zero_groups(const TransformedInput& input) {
  __m256i count = _mm256_setzero_si256();  // minus the zero groups in each lane
  for (int i = 0; i < ACCUMULATOR_SIZE; i += 32)
    count = _mm256_add_epi32(count, _mm256_cmpeq_epi32(load(input.bytes + i), _mm256_setzero_si256()));
  return -horizontal_sum(count);
}

// Bit g of word g / 64: group g is not all zero.
inline void nonzero_groups(const TransformedInput& input, std::uint64_t* words) {
  for (int i = 0; i < ACCUMULATOR_SIZE; i += 32) {
    const __m256i zero = _mm256_cmpeq_epi32(load(input.bytes + i), _mm256_setzero_si256());
    const std::uint64_t bits = ~unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(zero))) & 0xFF;
    const int g = i / 4;
    if (g % 64 == 0) words[g / 64] = bits;
    else words[g / 64] |= bits << (g % 64);
  }
}

// One group's products, widened at once.
inline void add_group_avx2(const LayerStack& stack, const TransformedInput& input, int g, __m256i* h1) {
  const __m256i in = _mm256_set1_epi32(input_group(input, g));
  const std::int8_t* block = stack.l1_weights + 128 * g;
  for (int r = 0; r < 4; ++r) h1[r] = _mm256_add_epi32(h1[r], dot4(in, load(block + 32 * r)));
}

// Dense first layer in runs of RUN groups: the pairwise products of a run
// are summed in 16 bits and widened once per run.
template <int RUN>
void dense_first_layer_avx2(const LayerStack& stack, const TransformedInput& input, __m256i* h1) {
  for (int g = 0; g < ACCUMULATOR_SIZE / 4; g += RUN) {
    __m256i pairs[4];
    for (auto& p : pairs) p = _mm256_setzero_si256();
    // Unrolled further, the compiler moves every product ahead of the sums
    // and runs out of the 16 registers.
#pragma GCC unroll 2
    for (int k = 0; k < RUN; ++k) {
      const __m256i in = _mm256_set1_epi32(input_group(input, g + k));
      const std::int8_t* block = stack.l1_weights + 128 * (g + k);
      for (int r = 0; r < 4; ++r) pairs[r] = _mm256_add_epi16(pairs[r], _mm256_maddubs_epi16(in, load(block + 32 * r)));
    }
    for (int r = 0; r < 4; ++r) h1[r] = _mm256_add_epi32(h1[r], _mm256_madd_epi16(pairs[r], _mm256_set1_epi16(1)));
  }
}

std::int32_t propagate_avx2(const LayerStack& stack, const TransformedInput& input) {
  __m256i h1[4];
  for (int r = 0; r < 4; ++r) h1[r] = load(stack.l1_biases + 8 * r);
  if (ACCUMULATOR_SIZE / 4 - zero_groups(input) < SPARSE_BELOW) {
    std::uint64_t nonzero[ACCUMULATOR_SIZE / 4 / 64];
    nonzero_groups(input, nonzero);
    for (int w = 0; w < 4; ++w)
      for (std::uint64_t bits = nonzero[w]; bits; bits &= bits - 1)
        add_group_avx2(stack, input, 64 * w + __builtin_ctzll(bits), h1);
  } else {
    switch (stack.l1_run_shift) {
      case 4: dense_first_layer_avx2<16>(stack, input, h1); break;
      case 3: dense_first_layer_avx2<8>(stack, input, h1); break;
      case 2: dense_first_layer_avx2<4>(stack, input, h1); break;
      case 1: dense_first_layer_avx2<2>(stack, input, h1); break;
      default:
        for (int g = 0; g < ACCUMULATOR_SIZE / 4; ++g) add_group_avx2(stack, input, g, h1);
    }
  }
  return finish(stack, h1);
}

// 512-bit first layer: two registers hold the 32 sums; SETS independent pairs
// of them keep the additions from waiting on each other. The loop is written
// out for each instruction set because a target attribute cannot depend on a
// template parameter.
constexpr int SETS = 4;

// The 32 sums of a layer, biases included, from its SETS pairs of registers.
VELMORA_TARGET_AVX512 inline void biased_sums(const std::int32_t* biases, const __m512i (*sums)[2], __m256i* out) {
  for (int h = 0; h < 2; ++h) {
    __m512i total = _mm512_loadu_si512(biases + 16 * h);
    for (int k = 0; k < SETS; ++k) total = _mm512_add_epi32(total, sums[k][h]);
    out[2 * h] = _mm512_castsi512_si256(total);
    out[2 * h + 1] = _mm512_extracti64x4_epi64(total, 1);
  }
}

VELMORA_TARGET_AVX512 inline std::int32_t finish_512(const LayerStack& stack, const __m512i (*sums)[2]) {
  __m256i h1[4];
  biased_sums(stack.l1_biases, sums, h1);
  return finish(stack, h1);
}

// Runs of RUN groups (at least SETS) summed in 16 bits, as for 256-bit
// registers, by SETS sets of pairs of registers.
template <int RUN>
VELMORA_TARGET_AVX512 inline void first_layer_avx512(const LayerStack& stack, const TransformedInput& input,
                                                     __m512i (*sums)[2]) {
  const __m512i ones = _mm512_set1_epi16(1);
  for (int g = 0; g < ACCUMULATOR_SIZE / 4; g += RUN) {
    __m512i pairs[SETS][2];
    for (int k = 0; k < SETS; ++k) {
      const __m512i in = _mm512_set1_epi32(input_group(input, g + k));
      const std::int8_t* block = stack.l1_weights + 128 * (g + k);
      for (int h = 0; h < 2; ++h) pairs[k][h] = _mm512_maddubs_epi16(in, _mm512_loadu_si512(block + 64 * h));
    }
#pragma GCC unroll 16
    for (int k = SETS; k < RUN; ++k) {
      const __m512i in = _mm512_set1_epi32(input_group(input, g + k));
      const std::int8_t* block = stack.l1_weights + 128 * (g + k);
      for (int h = 0; h < 2; ++h)
        pairs[k % SETS][h] =
            _mm512_add_epi16(pairs[k % SETS][h], _mm512_maddubs_epi16(in, _mm512_loadu_si512(block + 64 * h)));
    }
    for (int k = 0; k < SETS; ++k)
      for (int h = 0; h < 2; ++h) sums[k][h] = _mm512_add_epi32(sums[k][h], _mm512_madd_epi16(pairs[k][h], ones));
  }
}

VELMORA_TARGET_AVX512 std::int32_t propagate_avx512(const LayerStack& stack, const TransformedInput& input) {
  __m512i sums[SETS][2];
  for (auto& set : sums) set[0] = set[1] = _mm512_setzero_si512();
  // Runs shorter than SETS groups are widened group by group.
  switch (stack.l1_run_shift) {
    case 4: first_layer_avx512<16>(stack, input, sums); break;
    case 3: first_layer_avx512<8>(stack, input, sums); break;
    default: first_layer_avx512<SETS>(stack, input, sums);
  }
  return finish_512(stack, sums);
}

// finish with 512-bit multiply-adds: the 64 activations of the first layer
// fill one register, each group of four is broadcast from it against its two
// halves of a weight block, and the output takes two multiply-adds and one
// horizontal sum.
VELMORA_TARGET_AVX512_VNNI inline std::int32_t finish_vnni(const LayerStack& stack, const __m256i* h1) {
  __m256i u[4];  // squared and clipped activations of both hidden layers
  activate<21, 7>(h1, u[0], u[1]);
  const __m512i first = _mm512_inserti64x4(_mm512_castsi256_si512(u[0]), u[1], 1);

  __m512i l2[SETS][2];
  for (auto& set : l2) set[0] = set[1] = _mm512_setzero_si512();
  for (int g = 0; g < L2_INPUTS / 4; ++g) {
    const __m512i in = _mm512_permutexvar_epi32(_mm512_set1_epi32(g), first);
    const std::int8_t* block = stack.l2_weights + 128 * g;
    for (int h = 0; h < 2; ++h)
      l2[g % SETS][h] = _mm512_dpbusd_epi32(l2[g % SETS][h], in, _mm512_load_si512(block + 64 * h));
  }
  __m256i h2[4];
  biased_sums(stack.l2_biases, l2, h2);
  activate<19, 6>(h2, u[2], u[3]);
  const __m512i second = _mm512_inserti64x4(_mm512_castsi256_si512(u[2]), u[3], 1);
  __m512i out = _mm512_dpbusd_epi32(_mm512_setzero_si512(), first, _mm512_load_si512(stack.output_weights));
  out = _mm512_dpbusd_epi32(out, second, _mm512_load_si512(stack.output_weights + 64));
  // First-layer outputs 30 and 31 pass through.
  return output_sum(stack.output_bias, _mm512_reduce_add_epi32(out), _mm256_extract_epi32(h1[3], 6),
                    _mm256_extract_epi32(h1[3], 7));
}

VELMORA_TARGET_AVX512_VNNI std::int32_t propagate_avx512_vnni(const LayerStack& stack, const TransformedInput& input) {
  __m512i sums[SETS][2];
  for (auto& set : sums) set[0] = set[1] = _mm512_setzero_si512();
  for (int g = 0; g < ACCUMULATOR_SIZE / 4; g += SETS)
    for (int k = 0; k < SETS; ++k) {
      const __m512i in = _mm512_set1_epi32(input_group(input, g + k));
      const std::int8_t* block = stack.l1_weights + 128 * (g + k);
      for (int h = 0; h < 2; ++h) sums[k][h] = _mm512_dpbusd_epi32(sums[k][h], in, _mm512_loadu_si512(block + 64 * h));
    }
  __m256i h1[4];
  biased_sums(stack.l1_biases, sums, h1);
  return finish_vnni(stack, h1);
}

// 64 inputs per step. Packing interleaves 128-bit lanes, which leaves the
// 8-byte groups of every 64 bytes in bit-reversed order; one permutation
// restores natural order.
VELMORA_TARGET_AVX512 void transform_avx512(const std::int16_t* us, const std::int16_t* them, TransformedInput& out,
                                            Halves halves) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i max = _mm512_set1_epi16(255);
  const __m512i order = _mm512_setr_epi64(0, 4, 2, 6, 1, 5, 3, 7);
  const std::int16_t* sides[2] = {us, them};
  for (int p = 0; p < 2; ++p) {
    const std::int16_t* acc = sides[p];
    const std::int16_t* upper = halves == Halves::LOWER ? acc : acc + HALF_SIZE;
    for (int i = 0; i < HALF_SIZE; i += 64) {
      __m512i products[2];
      for (int h = 0; h < 2; ++h) {
        const __m512i x = _mm512_slli_epi16(
            _mm512_min_epi16(_mm512_max_epi16(_mm512_loadu_si512(acc + i + 32 * h), zero), max), 7);
        const __m512i y = _mm512_min_epi16(_mm512_loadu_si512(upper + i + 32 * h), max);
        products[h] = _mm512_mulhi_epi16(x, y);
      }
      const __m512i bytes = _mm512_permutexvar_epi64(order, _mm512_packus_epi16(products[0], products[1]));
      _mm512_store_si512(out.bytes + p * HALF_SIZE + i, bytes);
    }
  }
}

void transform_avx2(const std::int16_t* us, const std::int16_t* them, TransformedInput& out, Halves halves) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i max = _mm256_set1_epi16(255);
  const std::int16_t* sides[2] = {us, them};
  for (int p = 0; p < 2; ++p) {
    const std::int16_t* acc = sides[p];
    const std::int16_t* upper = halves == Halves::LOWER ? acc : acc + HALF_SIZE;
    for (int i = 0; i < HALF_SIZE; i += 32) {
      __m256i products[2];
      for (int h = 0; h < 2; ++h) {
        const __m256i x = _mm256_slli_epi16(_mm256_min_epi16(_mm256_max_epi16(load(acc + i + 16 * h), zero), max), 7);
        const __m256i y = _mm256_min_epi16(load(upper + i + 16 * h), max);
        products[h] = _mm256_mulhi_epi16(x, y);
      }
      // Packing restores natural neuron order.
      const __m256i bytes = _mm256_packus_epi16(products[0], products[1]);
      _mm256_store_si256(reinterpret_cast<__m256i*>(out.bytes + p * HALF_SIZE + i), bytes);
    }
  }
}

}  // namespace

void set_first_layer_run(LayerStack& stack) {
  constexpr int GROUPS = ACCUMULATOR_SIZE / 4, MAX_SHIFT = 4;
  // widest[s]: the largest sum of weight magnitudes that one 16-bit lane
  // (two inputs of a group, for one output) collects over a run of 2^s groups.
  int widest[MAX_SHIFT + 1] = {};
  for (int j = 0; j < L1_SIZE; ++j)
    for (int lane = 0; lane < 2; ++lane) {
      int sums[GROUPS];
      for (int g = 0; g < GROUPS; ++g) {
        const int i = 4 * g + 2 * lane;
        sums[g] = std::abs(int(stack.l1_weights[l1_weight_position(j, i)])) +
                  std::abs(int(stack.l1_weights[l1_weight_position(j, i + 1)]));
      }
      for (int shift = 0, n = GROUPS; shift <= MAX_SHIFT; ++shift, n /= 2) {
        for (int g = 0; g < n; ++g) widest[shift] = std::max(widest[shift], sums[g]);
        for (int g = 0; g < n / 2; ++g) sums[g] = sums[2 * g] + sums[2 * g + 1];
      }
    }
  stack.l1_run_shift = 0;
  while (stack.l1_run_shift < MAX_SHIFT && 127 * widest[stack.l1_run_shift + 1] <= INT16_MAX) ++stack.l1_run_shift;
}

void transform(const std::int16_t* us, const std::int16_t* them, TransformedInput& out, Halves halves,
               SimdPath path) {
  if (path == SimdPath::AVX2) transform_avx2(us, them, out, halves);
  else transform_avx512(us, them, out, halves);
}

void transform_scalar(const std::int16_t* us, const std::int16_t* them, TransformedInput& out) {
  const std::int16_t* sides[2] = {us, them};
  for (int p = 0; p < 2; ++p)
    for (int n = 0; n < HALF_SIZE; ++n) {
      const int x = std::clamp<int>(sides[p][accumulator_position(n)], 0, 255);
      const int y = std::clamp<int>(sides[p][accumulator_position(n + HALF_SIZE)], 0, 255);
      const int i = p * HALF_SIZE + n;
      out.bytes[i] = std::uint8_t((x * y) >> 9);
    }
}

int output_bucket(const Position& pos) {
  const int n = popcount(pos.pieces());
  const Color us = pos.side_to_move();
  return ((n - 1) / 4) * 4 + 2 * bool(pos.pieces(us, QUEEN)) + bool(pos.pieces(opponent(us), QUEEN));
}

std::int32_t propagate(const LayerStack& stack, const TransformedInput& input, SimdPath path) {
  switch (path) {
    case SimdPath::AVX512_VNNI: return propagate_avx512_vnni(stack, input);
    case SimdPath::AVX512: return propagate_avx512(stack, input);
    default: return propagate_avx2(stack, input);
  }
}

std::int32_t propagate_scalar(const LayerStack& stack, const TransformedInput& input) {
  std::int32_t h1[L1_SIZE];
  for (int j = 0; j < L1_SIZE; ++j) {
    std::int32_t products = 0;  // at most 1024 * 127 * 128 in size
    for (int i = 0; i < ACCUMULATOR_SIZE; ++i)
      products += int(input.bytes[i]) * stack.l1_weights[l1_weight_position(j, i)];
    h1[j] = wrapping_add(stack.l1_biases[j], products);
  }
  // u in canonical order: s1, c1, s2, c2.
  int u[OUTPUT_INPUTS];
  for (int j = 0; j < L1_SIZE; ++j) {
    u[j] = squared_l1(h1[j]);
    u[32 + j] = clipped_l1(h1[j]);
  }
  // Memory position of canonical input i of a 32-wide activation block.
  int position_of[32];
  for (int p = 0; p < 32; ++p) position_of[activation_neuron(p)] = p;
  auto arranged = [&](int i) { return (i & ~31) + position_of[i & 31]; };

  std::int32_t h2[L2_SIZE];
  for (int j = 0; j < L2_SIZE; ++j) {
    std::int32_t products = 0;
    for (int i = 0; i < L2_INPUTS; ++i) products += u[i] * stack.l2_weights[l2_weight_position(j, arranged(i))];
    h2[j] = wrapping_add(stack.l2_biases[j], products);
  }
  for (int j = 0; j < L2_SIZE; ++j) {
    u[64 + j] = squared_l2(h2[j]);
    u[96 + j] = clipped_l2(h2[j]);
  }
  std::int32_t products = 0;
  for (int i = 0; i < OUTPUT_INPUTS; ++i) products += u[i] * stack.output_weights[arranged(i)];
  return output_sum(stack.output_bias, products, h1[30], h1[31]);
}

int evaluate_network(const Network& network, const Position& pos, AccumulatorStack& stack, RefreshCache& cache) {
  update_accumulators(pos, network, stack, cache);
  const Color us = pos.side_to_move();
  TransformedInput input;
  transform(stack.top().accumulation[us], stack.top().accumulation[opponent(us)], input, network.kept_halves());
  return scale_output(propagate(network.stack_for_bucket(output_bucket(pos)), input));
}

}  // namespace Tarnwick::Eval::NNUE
