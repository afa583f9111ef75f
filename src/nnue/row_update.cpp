// Row updates of the accumulations. Two rows are combined per step: their
// bytes are interleaved and summed pairwise into 16-bit values by one
// multiply-add (ones for two additions or two subtractions; for an addition
// and a subtraction the bytes are biased by 0x80 and weighted +1, -1). The
// interleaving works within 128-bit halves; the byte order of the rows
// (row_position in weight_layout.h) makes the sums come out in accumulator
// order for both register widths.
//
// Removed rows are taken first: the search prefetches only the rows a move
// adds, so the removed ones are the likelier cache misses, and loading them
// first lets the sums of the added rows proceed while they arrive. (The sums
// wrap around in 16 bits, so the order does not change the result.)
#include "nnue/row_update.h"

#include <immintrin.h>

#include "nnue/weight_layout.h"

namespace Tarnwick::Eval::NNUE {

namespace {

// Partner for a leftover row, so that an odd row can go through the same two-row kernel. It spans
// the whole accumulator because it is offset by the tile just like a real row.
alignas(64) const std::int8_t ZERO_ROW[ACCUMULATOR_SIZE] = {};

// --- 256-bit registers -------------------------------------------------------

namespace avx2 {

// Eight registers hold the sums of a tile, which leaves half of the sixteen AVX2 registers for row
// bytes and constants. apply_rows steps in whole tiles, so ACCUMULATOR_SIZE has to be a multiple
// of this.
constexpr int TILE = 128;  // neurons kept in registers at once
constexpr int REGS = TILE / 16;

inline __m256i load(const std::int8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Register receiving the low (high) unpack of 32-byte piece k of a tile.
constexpr int lo_reg(int k) { return (k / 2) * 4 + k % 2; }
// Pieces 0, 1, 2, 3 send their low unpacks to registers 0, 1, 4, 5 and their high ones to 2, 3, 6,
// 7. Piece 0, for example, holds neuron groups 0, 4 | 2, 6; its low unpack yields groups 0 and 2,
// which are accumulator positions 0..15, and its high unpack groups 4 and 6, positions 32..47.
constexpr int hi_reg(int k) { return lo_reg(k) + 2; }

// Adds a + b to one tile, or subtracts it. The multiply-add reads its first operand as unsigned
// and its second as signed, so the ones must come first and the row bytes second. A pair sum lies
// in -256..254, so the instruction's saturation cannot set in.
template <bool Subtract>
inline void pair(__m256i* acc, const std::int8_t* a, const std::int8_t* b) {
  const __m256i ones = _mm256_set1_epi8(1);
  for (int k = 0; k < TILE / 32; ++k) {
    const __m256i x = load(a + 32 * k), y = load(b + 32 * k);
    const __m256i lo = _mm256_maddubs_epi16(ones, _mm256_unpacklo_epi8(x, y));
    const __m256i hi = _mm256_maddubs_epi16(ones, _mm256_unpackhi_epi8(x, y));
    if constexpr (Subtract) {
      acc[lo_reg(k)] = _mm256_sub_epi16(acc[lo_reg(k)], lo);
      acc[hi_reg(k)] = _mm256_sub_epi16(acc[hi_reg(k)], hi);
    } else {
      acc[lo_reg(k)] = _mm256_add_epi16(acc[lo_reg(k)], lo);
      acc[hi_reg(k)] = _mm256_add_epi16(acc[hi_reg(k)], hi);
    }
  }
}

// Adds a - s to one tile. Flipping the top bit turns a signed byte v into the unsigned v + 128,
// and the two offsets cancel in the difference: a = -3 and s = 5 give 125 - 133 = -8. The result
// stays within -255..255, again clear of saturation.
inline void add_sub(__m256i* acc, const std::int8_t* a, const std::int8_t* s) {
  const __m256i bias = _mm256_set1_epi8(char(0x80));
  const __m256i signs = _mm256_set1_epi16(std::int16_t(0xFF01));  // bytes +1, -1
  for (int k = 0; k < TILE / 32; ++k) {
    const __m256i x = _mm256_xor_si256(load(a + 32 * k), bias);
    const __m256i y = _mm256_xor_si256(load(s + 32 * k), bias);
    // The unpack puts the byte of x at the even place, where the weight is +1, and that of y at
    // the odd place with -1; exchanging the operands would flip the sign of the update.
    acc[lo_reg(k)] = _mm256_add_epi16(acc[lo_reg(k)], _mm256_maddubs_epi16(_mm256_unpacklo_epi8(x, y), signs));
    acc[hi_reg(k)] = _mm256_add_epi16(acc[hi_reg(k)], _mm256_maddubs_epi16(_mm256_unpackhi_epi8(x, y), signs));
  }
}

void apply_rows(std::int16_t* dst, const std::int16_t* src, const RowList& added, const RowList& removed,
                Halves halves) {
  for (int tile = 0; tile < kept_neurons(halves); tile += TILE) {
    __m256i acc[REGS];
    for (int r = 0; r < REGS; ++r)
      acc[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + tile + 16 * r));
    int i = 0, j = 0;
    for (; j + 1 < removed.size; j += 2) pair<true>(acc, removed.rows[j] + tile, removed.rows[j + 1] + tile);
    for (; i + 1 < added.size; i += 2) pair<false>(acc, added.rows[i] + tile, added.rows[i + 1] + tile);
    if (i < added.size && j < removed.size) add_sub(acc, added.rows[i++] + tile, removed.rows[j++] + tile);
    if (i < added.size) pair<false>(acc, added.rows[i] + tile, ZERO_ROW + tile);
    if (j < removed.size) pair<true>(acc, removed.rows[j] + tile, ZERO_ROW + tile);
    for (int r = 0; r < REGS; ++r) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + tile + 16 * r), acc[r]);
  }
}

}  // namespace avx2

// --- 512-bit registers -------------------------------------------------------

namespace avx512 {

// Sixteen registers of 32 sums each, half of the 32 that AVX-512 offers.
constexpr int TILE = 512;
constexpr int REGS = TILE / 32;

template <bool Subtract>
VELMORA_TARGET_AVX512 inline void pair(__m512i* acc, const std::int8_t* a, const std::int8_t* b) {
  const __m512i ones = _mm512_set1_epi8(1);
  for (int k = 0; k < TILE / 64; ++k) {
    // One load covers a whole 64-neuron chunk: the low unpack yields groups 0, 2, 1, 3 and the
    // high one 4, 6, 5, 7, so the results belong to the neighbouring registers 2k and 2k + 1.
    const __m512i x = _mm512_loadu_si512(a + 64 * k), y = _mm512_loadu_si512(b + 64 * k);
    const __m512i lo = _mm512_maddubs_epi16(ones, _mm512_unpacklo_epi8(x, y));
    const __m512i hi = _mm512_maddubs_epi16(ones, _mm512_unpackhi_epi8(x, y));
    if constexpr (Subtract) {
      acc[2 * k] = _mm512_sub_epi16(acc[2 * k], lo);
      acc[2 * k + 1] = _mm512_sub_epi16(acc[2 * k + 1], hi);
    } else {
      acc[2 * k] = _mm512_add_epi16(acc[2 * k], lo);
      acc[2 * k + 1] = _mm512_add_epi16(acc[2 * k + 1], hi);
    }
  }
}

VELMORA_TARGET_AVX512 inline void add_sub(__m512i* acc, const std::int8_t* a, const std::int8_t* s) {
  const __m512i bias = _mm512_set1_epi8(char(0x80));
  const __m512i signs = _mm512_set1_epi16(std::int16_t(0xFF01));
  for (int k = 0; k < TILE / 64; ++k) {
    const __m512i x = _mm512_xor_si512(_mm512_loadu_si512(a + 64 * k), bias);
    const __m512i y = _mm512_xor_si512(_mm512_loadu_si512(s + 64 * k), bias);
    acc[2 * k] = _mm512_add_epi16(acc[2 * k], _mm512_maddubs_epi16(_mm512_unpacklo_epi8(x, y), signs));
    acc[2 * k + 1] = _mm512_add_epi16(acc[2 * k + 1], _mm512_maddubs_epi16(_mm512_unpackhi_epi8(x, y), signs));
  }
}

VELMORA_TARGET_AVX512 void apply_rows(std::int16_t* dst, const std::int16_t* src, const RowList& added,
                                      const RowList& removed, Halves halves) {
  for (int tile = 0; tile < kept_neurons(halves); tile += TILE) {
    __m512i acc[REGS];
    for (int r = 0; r < REGS; ++r) acc[r] = _mm512_loadu_si512(src + tile + 32 * r);
    int i = 0, j = 0;
    for (; j + 1 < removed.size; j += 2) pair<true>(acc, removed.rows[j] + tile, removed.rows[j + 1] + tile);
    for (; i + 1 < added.size; i += 2) pair<false>(acc, added.rows[i] + tile, added.rows[i + 1] + tile);
    if (i < added.size && j < removed.size) add_sub(acc, added.rows[i++] + tile, removed.rows[j++] + tile);
    if (i < added.size) pair<false>(acc, added.rows[i] + tile, ZERO_ROW + tile);
    if (j < removed.size) pair<true>(acc, removed.rows[j] + tile, ZERO_ROW + tile);
    for (int r = 0; r < REGS; ++r) _mm512_storeu_si512(dst + tile + 32 * r, acc[r]);
  }
}

}  // namespace avx512

}  // namespace

void apply_rows(std::int16_t* dst, const std::int16_t* src, const RowList& added, const RowList& removed, Halves halves,
                SimdPath path) {
  if (path == SimdPath::AVX2) avx2::apply_rows(dst, src, added, removed, halves);
  else avx512::apply_rows(dst, src, added, removed, halves);
}

void apply_rows_scalar(std::int16_t* dst, const std::int16_t* src, const RowList& added, const RowList& removed) {
  for (int p = 0; p < ACCUMULATOR_SIZE; ++p) {
    // Goes from accumulator position to neuron to row byte: p = 16 is neuron 8, whose weight lies
    // at byte 32.
    const int b = row_position(accumulator_position(p));  // both mappings are their own inverses
    // Unsigned arithmetic gives the same wrap-around as the vector additions: 32767 + 1 becomes
    // -32768.
    std::uint16_t v = std::uint16_t(src[p]);
    for (int i = 0; i < added.size; ++i) v = std::uint16_t(v + added.rows[i][b]);
    for (int i = 0; i < removed.size; ++i) v = std::uint16_t(v - removed.rows[i][b]);
    dst[p] = std::int16_t(v);
  }
}

}  // namespace Tarnwick::Eval::NNUE
