// Bitboards and attack tables. Sliding attacks use a four-lane subtraction
// scheme over per-square line records plus a first-rank lookup table.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <utility>

#include "core/types.h"

namespace Tarnwick {

constexpr Bitboard FILE_A_BB = 0x0101010101010101ULL;
constexpr Bitboard RANK_1_BB = 0xFFULL;
constexpr Bitboard file_bb(File f) { return FILE_A_BB << f; }
constexpr Bitboard rank_bb(Rank r) { return RANK_1_BB << (8 * r); }

inline int popcount(Bitboard b) { return int(_mm_popcnt_u64(b)); }
inline Square lsb(Bitboard b) { return Square(_tzcnt_u64(b)); }
inline Square msb(Bitboard b) { return Square(63 - __builtin_clzll(b)); }
inline Square pop_lsb(Bitboard& b) {
  Square s = lsb(b);
  b = _blsr_u64(b);
  return s;
}
inline bool more_than_one(Bitboard b) { return _blsr_u64(b) != 0; }

// Shift a whole set one step; files wrapping over the edge are dropped.
template <int D>
constexpr Bitboard shift(Bitboard b) {
  constexpr Bitboard NOT_A = ~FILE_A_BB, NOT_H = ~(FILE_A_BB << 7);
  if constexpr (D == 8) return b << 8;
  else if constexpr (D == -8) return b >> 8;
  else if constexpr (D == 16) return b << 16;
  else if constexpr (D == -16) return b >> 16;
  else if constexpr (D == 9) return (b & NOT_H) << 9;
  else if constexpr (D == 7) return (b & NOT_A) << 7;
  else if constexpr (D == -7) return (b & NOT_H) >> 7;
  else if constexpr (D == -9) return (b & NOT_A) >> 9;
  else if constexpr (D == 1) return (b & NOT_H) << 1;
  else if constexpr (D == -1) return (b & NOT_A) >> 1;
  else static_assert(D == 8, "unsupported shift");
}

// Per-square record for the four-lane slider computation.
struct alignas(64) SliderRecord {
  Bitboard mask[4];              // file, a1-h8 diagonal, a8-h1 diagonal, empty
  Bitboard forward_subtrahend;   // bit of square + 1 (0 for h8)
  Bitboard reverse_subtrahend;   // bit of square 64 - square (0 for a1)
  const std::uint8_t* rank_row;  // rank_attack_bytes row of the square's file
  std::uint32_t rank_shift;      // 8 * rank
};

// Rows 0/1: pawn attacks of white/black; 2..6: knight..king on an empty board.
extern Bitboard empty_board_attacks[7][64];
extern SliderRecord slider_records[64];
extern std::uint8_t rank_attack_bytes[8][64];

extern Bitboard between_squares[64][64];
extern Bitboard line_through[64][64];
extern Bitboard ray_beyond[64][64];
extern Bitboard diagonal_through[64];
extern Bitboard anti_diagonal_through[64];

// Bishop-like attacks (first) and rook-like attacks (second) of a slider on s.
inline std::pair<Bitboard, Bitboard> line_attacks(Square s, Bitboard occupied) {
  const SliderRecord& r = slider_records[s];
  const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(r.mask));
  const __m256i x = _mm256_and_si256(_mm256_set1_epi64x(std::int64_t(occupied)), mask);
  const __m256i forward = _mm256_sub_epi64(x, _mm256_set1_epi64x(std::int64_t(r.forward_subtrahend)));
  // Byte reversal of each 64-bit lane mirrors the ranks.
  const __m256i bswap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                         7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  const __m256i rx = _mm256_shuffle_epi8(x, bswap);
  const __m256i rsub = _mm256_set1_epi64x(std::int64_t(r.reverse_subtrahend));
  const __m256i reverse = _mm256_shuffle_epi8(_mm256_sub_epi64(rx, rsub), bswap);
  const __m256i lanes = _mm256_and_si256(_mm256_xor_si256(forward, reverse), mask);
  alignas(32) Bitboard out[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(out), lanes);
  const unsigned p = unsigned(occupied >> (r.rank_shift + 1)) & 63;
  const Bitboard rank_part = Bitboard(r.rank_row[p]) << r.rank_shift;
  return {out[1] | out[2], out[0] | rank_part};
}

// Same per-lane formula, one lane at a time: the reference for the vector path.
std::pair<Bitboard, Bitboard> line_attacks_scalar(Square s, Bitboard occupied);

inline Bitboard bishop_attacks(Square s, Bitboard occ) { return line_attacks(s, occ).first; }
inline Bitboard rook_attacks(Square s, Bitboard occ) { return line_attacks(s, occ).second; }
inline Bitboard queen_attacks(Square s, Bitboard occ) {
  auto [b, r] = line_attacks(s, occ);
  return b | r;
}
inline Bitboard pawn_attacks(Color c, Square s) { return empty_board_attacks[c][s]; }
inline Bitboard knight_attacks(Square s) { return empty_board_attacks[KNIGHT][s]; }
inline Bitboard king_attacks(Square s) { return empty_board_attacks[KING][s]; }

// Attacks of a piece type (not pawn) from s for the given occupancy.
inline Bitboard attacks_by_type(PieceType pt, Square s, Bitboard occ) {
  switch (pt) {
    case BISHOP: return bishop_attacks(s, occ);
    case ROOK: return rook_attacks(s, occ);
    case QUEEN: return queen_attacks(s, occ);
    default: return empty_board_attacks[pt][s];
  }
}

// Pawn attacks of every pawn in a set.
template <Color C>
constexpr Bitboard pawn_attacks_bb(Bitboard b) {
  return C == WHITE ? shift<9>(b) | shift<7>(b) : shift<-7>(b) | shift<-9>(b);
}

inline bool aligned(Square a, Square b, Square c) { return line_through[a][b] & square_bb(c); }

// Fills the constant tables and the derived geometry tables; call once at start-up.
void init_bitboards();

}  // namespace Tarnwick
