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

// Takes knight to queen only: the other rows of STEPS hold zero steps, with which the loop would
// never leave the board. A knight takes one step per direction, a slider runs until the edge.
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

detail::FeatureTables build_tables() {
  detail::FeatureTables t{};
  // Own and opposing planes alternate by type: own pawns at 0, theirs at 64, own knights at 128.
  // Both kings share the last plane, 640 to 703.
  for (Color perspective : {WHITE, BLACK})
    for (Piece pc : ALL_REAL_PIECES)
      t.psq_plane[perspective][pc] =
          type_of(pc) == KING ? 640 : 128 * (type_of(pc) - 1) + (color_of(pc) == perspective ? 0 : 64);

  // Pairs by relative piece 0..9 (P N B R Q ours, p n b r q theirs).
  static const int attack_count[6] = {0, 84, 336, 560, 896, 1456};
  int pair_base[10][10];
  int base = 0;
  for (int a = 0; a < 10; ++a)
    for (int v = 0; v < 10; ++v) {
      const PieceType at = PieceType(a % 5 + 1), vt = PieceType(v % 5 + 1);
      // Admitted pairs get consecutive blocks, each as long as the attacker's count of empty-board
      // attacks over all squares, so a knight pair takes 336 indices.
      if (threat_admitted(at, vt)) {
        pair_base[a][v] = base;
        base += attack_count[at];
      } else pair_base[a][v] = NO_FEATURE;
    }
  assert(base == THREAT_FEATURES);
  auto relative = [](Color perspective, Piece pc) { return (color_of(pc) == perspective ? 0 : 5) + type_of(pc) - 1; };
  for (Color perspective : {WHITE, BLACK})
    for (int a = 0; a < PIECE_NB; ++a)
      for (int v = 0; v < PIECE_NB; ++v) {
        // Other codes must be kept out: their relative number would be another piece's or lie
        // outside the table.
        const bool real = type_of(Piece(a)) >= PAWN && type_of(Piece(a)) <= QUEEN && type_of(Piece(v)) >= PAWN &&
                          type_of(Piece(v)) <= QUEEN;
        t.pair_base[perspective][a][v] =
            real ? pair_base[relative(perspective, Piece(a))][relative(perspective, Piece(v))] : NO_FEATURE;
      }

  // Offsets restart for each type and count the attacks from all lower squares. A knight has 2
  // attacks on a1 and 3 on b1, so b1 starts at 2 and c1 at 5.
  for (PieceType pt = KNIGHT; pt <= QUEEN; ++pt) {
    int sum = 0;
    for (int s = 0; s < 64; ++s) {
      t.reach[pt][s].attacks = empty_attacks(pt, s);
      t.reach[pt][s].offset = sum;
      sum += __builtin_popcountll(t.reach[pt][s].attacks);
    }
  }
  // Numbers the pawn captures of the six middle ranks, 14 per rank: a2 has only index 0, b2 has 1
  // and 2. Only the file direction matters, as the pair's block already tells whose pawn attacks.
  int n = 0;
  for (int s = 0; s < 64; ++s) {
    t.pawn_attack_index[s][0] = t.pawn_attack_index[s][1] = NO_FEATURE;
    if (s < 8 || s >= 56) continue;
    if ((s & 7) > 0) t.pawn_attack_index[s][0] = n++;
    if ((s & 7) < 7) t.pawn_attack_index[s][1] = n++;
  }
  assert(n == 84);

  for (int a = 0; a < 64; ++a) {
    const int f = a & 7;
    // The square's own file is included, so pawns on the same file also form pairs.
    t.adjacent_files[a] = file_bb(File(f)) | (f > 0 ? file_bb(File(f - 1)) : 0) | (f < 7 ? file_bb(File(f + 1)) : 0);
  }
  return t;
}

}  // namespace

const detail::FeatureTables detail::feature_tables = build_tables();

}  // namespace Tarnwick::Eval::NNUE
