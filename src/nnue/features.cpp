// Feature index tables (the threats themselves are recorded by core/threats.h).
#include "nnue/features.h"

#include <cassert>

#include "core/bitboard.h"

namespace Tarnwick::Eval::NNUE {

namespace {

// Empty-board geometry computed here from scratch, so the tables do not
// depend on the order of start-up initialisation.
constexpr int STEPS[7][8][2] = {
    {},
    {},
    {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}},  // knight
    {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}},                                     // bishop
    {{1, 0}, {-1, 0}, {0, 1}, {0, -1}},                                       // rook
    {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}},  // queen
    {},
};

Bitboard empty_attacks(PieceType pt, int s) {
  const bool slider = pt != KNIGHT;
  const int directions = pt == KNIGHT || pt == QUEEN ? 8 : 4;
  Bitboard b = 0;
  for (int d = 0; d < directions; ++d) {
    int f = s & 7, r = s >> 3;
    do {
      f += STEPS[pt][d][0];
      r += STEPS[pt][d][1];
      if (f < 0 || f > 7 || r < 0 || r > 7) break;
      b |= Bitboard(1) << (8 * r + f);
    } while (slider);
  }
  return b;
}

struct Tables {
  // Relative piece index 0..9 (P N B R Q ours, p n b r q theirs).
  int pair_base[10][10];
  int attack_offset[7][64];    // knight..queen: attacks from all lower squares
  Bitboard attacks[7][64];     // knight..queen on an empty board
  int pawn_attack_index[64][2];  // [oriented square][towards higher file]
  Bitboard adjacent_files[64];

  Tables() {
    static const int attack_count[6] = {0, 84, 336, 560, 896, 1456};
    int base = 0;
    for (int a = 0; a < 10; ++a)
      for (int v = 0; v < 10; ++v) {
        const PieceType at = PieceType(a % 5 + 1), vt = PieceType(v % 5 + 1);
        if (threat_admitted(at, vt)) {
          pair_base[a][v] = base;
          base += attack_count[at];
        } else pair_base[a][v] = NO_FEATURE;
      }
    assert(base == THREAT_FEATURES);

    for (PieceType pt = KNIGHT; pt <= QUEEN; ++pt) {
      int sum = 0;
      for (int s = 0; s < 64; ++s) {
        attacks[pt][s] = empty_attacks(pt, s);
        attack_offset[pt][s] = sum;
        sum += __builtin_popcountll(attacks[pt][s]);
      }
    }
    int n = 0;
    for (int s = 0; s < 64; ++s) {
      pawn_attack_index[s][0] = pawn_attack_index[s][1] = NO_FEATURE;
      if (s < 8 || s >= 56) continue;
      if ((s & 7) > 0) pawn_attack_index[s][0] = n++;
      if ((s & 7) < 7) pawn_attack_index[s][1] = n++;
    }
    assert(n == 84);

    for (int a = 0; a < 64; ++a) {
      const int f = a & 7;
      adjacent_files[a] = file_bb(File(f)) | (f > 0 ? file_bb(File(f - 1)) : 0) | (f < 7 ? file_bb(File(f + 1)) : 0);
    }
  }
};

const Tables tables;

constexpr int relative_piece(Color perspective, Piece pc) {
  return (color_of(pc) == perspective ? 0 : 5) + type_of(pc) - 1;
}

}  // namespace

Bitboard adjacent_files_with(Square s) { return tables.adjacent_files[s]; }

int psq_index(Color perspective, Square king_sq, Piece pc, Square s) {
  const int o = orientation(perspective, king_sq);
  const int plane = type_of(pc) == KING ? 640 : 128 * (type_of(pc) - 1) + (color_of(pc) == perspective ? 0 : 64);
  return king_bucket(Square(king_sq ^ o)) * PSQ_PLANE_SIZE + plane + (s ^ o);
}

int threat_index(Color perspective, Square king_sq, Piece attacker, Square from, Piece victim, Square to) {
  const int o = orientation(perspective, king_sq);
  const int a = from ^ o, v = to ^ o;
  const PieceType at = type_of(attacker);
  if (at == type_of(victim) && a < v) return NO_FEATURE;
  const int base = tables.pair_base[relative_piece(perspective, attacker)][relative_piece(perspective, victim)];
  assert(base != NO_FEATURE);
  if (at == PAWN) return base + tables.pawn_attack_index[a][(v & 7) > (a & 7)];
  return base + tables.attack_offset[at][a] + __builtin_popcountll(tables.attacks[at][a] & ((Bitboard(1) << v) - 1));
}

int pawn_pair_index(Color perspective, Square king_sq, Piece p1, Square s1, Piece p2, Square s2) {
  const int o = orientation(perspective, king_sq);
  int c1 = (color_of(p1) == perspective ? 0 : 48) + (s1 ^ o) - 8;
  int c2 = (color_of(p2) == perspective ? 0 : 48) + (s2 ^ o) - 8;
  if (c1 > c2) std::swap(c1, c2);
  return THREAT_FEATURES + c1 + c2 * (c2 - 1) / 2;
}

}  // namespace Tarnwick::Eval::NNUE
