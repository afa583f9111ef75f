/*
 * Builds the attack and geometry tables that the inline lookups in the header read, and gives the
 * one-lane form of the slider formula. Ray and step walks fill the empty-board attacks and line
 * masks, and a separate loop fills the first-rank bytes; init_bitboards() then derives lines,
 * spans and rays by running the finished lookups on pairs of aligned squares. The order matters:
 * slider lookups read the records and rank bytes, so init_constant_tables() must have run before
 * anything asks for slider attacks.
 */
#include "core/bitboard.h"

#include <cstdlib>

namespace Tarnwick {

Bitboard empty_board_attacks[7][64];
SliderRecord slider_records[64];
std::uint8_t rank_attack_bytes[8][64];

Bitboard between_squares[64][64];
Bitboard line_through[64][64];
Bitboard ray_beyond[64][64];
Bitboard diagonal_through[64];
Bitboard anti_diagonal_through[64];

namespace {

// Walks from s by (df, dr) until the edge or the first occupied square (included).
Bitboard ray(Square s, int df, int dr, Bitboard occupied) {
  Bitboard result = 0;
  int f = file_of(s) + df, r = rank_of(s) + dr;
  while (f >= 0 && f < 8 && r >= 0 && r < 8) {
    Square t = make_square(File(f), Rank(r));
    result |= square_bb(t);
    if (occupied & square_bb(t)) break;
    f += df;
    r += dr;
  }
  return result;
}

Bitboard step_attacks(Square s, const int (*steps)[2], int count) {
  Bitboard result = 0;
  for (int i = 0; i < count; ++i) {
    int f = file_of(s) + steps[i][0], r = rank_of(s) + steps[i][1];
    if (f >= 0 && f < 8 && r >= 0 && r < 8) result |= square_bb(make_square(File(f), Rank(r)));
  }
  return result;
}

void init_constant_tables() {
  static const int knight_steps[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
  static const int king_steps[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  static const int white_pawn_steps[2][2] = {{-1, 1}, {1, 1}};
  static const int black_pawn_steps[2][2] = {{-1, -1}, {1, -1}};

  for (Square s = 0; s < 64; ++s) {
    empty_board_attacks[0][s] = step_attacks(s, white_pawn_steps, 2);
    empty_board_attacks[1][s] = step_attacks(s, black_pawn_steps, 2);
    empty_board_attacks[KNIGHT][s] = step_attacks(s, knight_steps, 8);
    empty_board_attacks[BISHOP][s] = ray(s, 1, 1, 0) | ray(s, -1, -1, 0) | ray(s, 1, -1, 0) | ray(s, -1, 1, 0);
    empty_board_attacks[ROOK][s] = ray(s, 0, 1, 0) | ray(s, 0, -1, 0) | ray(s, 1, 0, 0) | ray(s, -1, 0, 0);
    empty_board_attacks[QUEEN][s] = empty_board_attacks[BISHOP][s] | empty_board_attacks[ROOK][s];
    empty_board_attacks[KING][s] = step_attacks(s, king_steps, 8);
  }

  for (int f = 0; f < 8; ++f)
    for (int p = 0; p < 64; ++p) {
      // A piece on an end file has nothing behind it to shield, so six bits are enough. From file
      // d (3) with p = 2, occupied is 4 (file c): the byte gets e to h, then c, where the walk
      // stops, which gives 0xF4.
      const int occupied = p << 1;  // inner files b..g
      std::uint8_t attacks = 0;
      for (int g = f + 1; g < 8; ++g) {
        attacks |= std::uint8_t(1 << g);
        if (occupied & (1 << g)) break;
      }
      for (int g = f - 1; g >= 0; --g) {
        attacks |= std::uint8_t(1 << g);
        if (occupied & (1 << g)) break;
      }
      rank_attack_bytes[f][p] = attacks;
    }

  for (Square s = 0; s < 64; ++s) {
    SliderRecord& r = slider_records[s];
    r.mask[0] = ray(s, 0, 1, 0) | ray(s, 0, -1, 0);
    r.mask[1] = ray(s, 1, 1, 0) | ray(s, -1, -1, 0);
    r.mask[2] = ray(s, -1, 1, 0) | ray(s, 1, -1, 0);
    r.mask[3] = 0;
    r.forward_subtrahend = s == 63 ? 0 : square_bb(Square(s + 1));
    // Byte reversal sends s to s ^ 56. Bit 64 - s lies at most 6 below that square and at most 8
    // above it, so the borrow starts past the masked squares below and no later than the first one
    // above. For e4 (28) both numbers are 36.
    r.reverse_subtrahend = s == 0 ? 0 : square_bb(Square(64 - s));
    r.rank_row = rank_attack_bytes[file_of(s)];
    r.rank_shift = 8u * rank_of(s);
  }
}

}  // namespace

std::pair<Bitboard, Bitboard> line_attacks_scalar(Square s, Bitboard occupied) {
  const SliderRecord& r = slider_records[s];
  Bitboard lane[4];
  for (int i = 0; i < 4; ++i) {
    const Bitboard x = occupied & r.mask[i];
    // The borrow flips the bits from s + 1 through the first blocker; the reversed copy does the
    // same downwards. XOR cancels the untouched blockers, and the mask trims what is off the line.
    // Rook a1 with a blocker on a4 keeps a2, a3 and a4.
    const Bitboard forward = x - r.forward_subtrahend;
    const Bitboard reverse = __builtin_bswap64(__builtin_bswap64(x) - r.reverse_subtrahend);
    lane[i] = (forward ^ reverse) & r.mask[i];
  }
  const unsigned p = unsigned(occupied >> (r.rank_shift + 1)) & 63;
  const Bitboard rank_part = Bitboard(r.rank_row[p]) << r.rank_shift;
  // Both parts leave out s, so they share no square and the sum equals an OR.
  return {lane[1] | lane[2], lane[0] + rank_part};
}

void init_bitboards() {
  init_constant_tables();

  for (Square s1 = 0; s1 < 64; ++s1) {
    for (PieceType pt : {BISHOP, ROOK}) {
      Bitboard targets = empty_board_attacks[pt][s1];
      while (targets) {
        const Square s2 = pop_lsb(targets);
        line_through[s1][s2] =
            (attacks_by_type(pt, s1, 0) & attacks_by_type(pt, s2, 0)) | square_bb(s1) | square_bb(s2);
        between_squares[s1][s2] = attacks_by_type(pt, s1, square_bb(s2)) & attacks_by_type(pt, s2, square_bb(s1));
        // The first index is the square passed through: for s1 = c1 and s2 = e1, entry [e1][c1]
        // holds d1 to h1.
        ray_beyond[s2][s1] = attacks_by_type(pt, s1, 0) & (attacks_by_type(pt, s2, square_bb(s1)) | square_bb(s2));
      }
    }
    // Adds the far end for all pairs, aligned or not, so a knight's check still yields its capture
    // square.
    for (Square s2 = 0; s2 < 64; ++s2) between_squares[s1][s2] |= square_bb(s2);
  }

  for (Square s = 0; s < 64; ++s) {
    Bitboard diag = square_bb(s), anti = square_bb(s);
    for (int step : {9, -9, 7, -7}) {
      int cur = s;
      while (true) {
        const int next = cur + step;
        // A true diagonal step changes the file by 1; a wrap such as h1 + 9 = a3 changes it by 7.
        if (next < 0 || next > 63 || std::abs(file_of(Square(next)) - file_of(Square(cur))) > 2) break;
        (step == 9 || step == -9 ? diag : anti) |= square_bb(Square(next));
        cur = next;
      }
    }
    diagonal_through[s] = diag;
    anti_diagonal_through[s] = anti;
  }
}

}  // namespace Tarnwick
