// Input features of the network: king-bucketed piece-square features, threat
// features (one piece attacking another) and pawn-pair features, with their
// indices as seen from one side (the perspective).
#pragma once

#include <cstdint>
#include <utility>

#include "core/position.h"
#include "core/threats.h"
#include "core/types.h"
#include "nnue/architecture.h"

namespace Tarnwick::Eval::NNUE {

constexpr int NO_FEATURE = -1;

// The perspective sees its own pieces moving up the board and its own king on
// files e-h.
constexpr int orientation(Color perspective, Square king_sq) {
  return (perspective == BLACK ? 56 : 0) ^ (file_of(king_sq) < FILE_E ? 7 : 0);
}

// Which of the three piece-square weight tables the perspective uses.
inline int feature_variant(const Position& pos, Color perspective) {
  if (pos.pieces(opponent(perspective), QUEEN)) return 2;
  return pos.pieces_by_type(ROOK, QUEEN) ? 1 : 0;
}

constexpr int king_bucket(Square oriented_king) {
  return 4 * (7 - rank_of(oriented_king)) + (7 - file_of(oriented_king));
}

inline int psq_index(Color perspective, Square king_sq, Piece pc, Square s);
// NO_FEATURE for a pair of like pieces counted from the other end.
inline int threat_index(Color perspective, Square king_sq, Piece attacker, Square from, Piece victim, Square to);
inline int pawn_pair_index(Color perspective, Square king_sq, Piece p1, Square s1, Piece p2, Square s2);

// The same with the perspective's orientation given (the incremental updates
// compute it once per move).
inline int oriented_psq_index(Color perspective, int orientation, Square king_sq, Piece pc, Square s);
inline int oriented_threat_index(Color perspective, int orientation, Piece attacker, Square from, Piece victim,
                                 Square to);
inline int oriented_pawn_pair_index(Color perspective, int orientation, Piece p1, Square s1, Piece p2, Square s2);

// Feature lists for a from-scratch accumulation. Each callback gets a feature
// index (a row of threat_weights).
template <typename F>
void for_each_active_threat(const Position& pos, Color perspective, F&& f);
template <typename F>
void for_each_pawn_pair(const Position& pos, Color perspective, F&& f);

// Pawn pairs that change between two pawn sets (white, black):
// f(p1, s1, p2, s2, added) for the pair's pawns and squares.
template <typename F>
void for_each_pawn_pair_change(const Bitboard* before, const Bitboard* after, F&& f);

// Files within one of s's file.
inline Bitboard adjacent_files_with(Square s);

// ---------------------------------------------------------------------------

namespace detail {

// Tables behind the index functions (built at start-up in features.cpp).
struct FeatureTables {
  // Plane of a piece in the piece-square features, by perspective.
  int psq_plane[COLOR_NB][PIECE_NB];
  // First feature of an (attacker, victim) pair by perspective; NO_FEATURE
  // when the attacker's type does not threaten the victim's.
  int pair_base[COLOR_NB][PIECE_NB][PIECE_NB];
  // Knight..queen on an empty board, and the features of all lower squares.
  struct Reach {
    Bitboard attacks;
    int offset;
  } reach[7][64];
  int pawn_attack_index[64][2];  // [oriented square][towards higher file]
  Bitboard adjacent_files[64];
};

extern const FeatureTables feature_tables;

}  // namespace detail

inline int oriented_psq_index(Color perspective, int o, Square king_sq, Piece pc, Square s) {
  return king_bucket(Square(king_sq ^ o)) * PSQ_PLANE_SIZE + detail::feature_tables.psq_plane[perspective][pc] + (s ^ o);
}

inline int oriented_threat_index(Color perspective, int o, Piece attacker, Square from, Piece victim, Square to) {
  const detail::FeatureTables& t = detail::feature_tables;
  const int a = from ^ o, v = to ^ o;
  const PieceType at = type_of(attacker);
  if (at == type_of(victim) && a < v) return NO_FEATURE;
  const int base = t.pair_base[perspective][attacker][victim];
  if (at == PAWN) return base + t.pawn_attack_index[a][(v & 7) > (a & 7)];
  const detail::FeatureTables::Reach& r = t.reach[at][a];
  return base + r.offset + popcount(r.attacks & ((Bitboard(1) << v) - 1));
}

inline int oriented_pawn_pair_index(Color perspective, int o, Piece p1, Square s1, Piece p2, Square s2) {
  int c1 = (color_of(p1) == perspective ? 0 : 48) + (s1 ^ o) - 8;
  int c2 = (color_of(p2) == perspective ? 0 : 48) + (s2 ^ o) - 8;
  if (c1 > c2) std::swap(c1, c2);
  return THREAT_FEATURES + c1 + c2 * (c2 - 1) / 2;
}

inline int psq_index(Color perspective, Square king_sq, Piece pc, Square s) {
  return oriented_psq_index(perspective, orientation(perspective, king_sq), king_sq, pc, s);
}

inline int threat_index(Color perspective, Square king_sq, Piece attacker, Square from, Piece victim, Square to) {
  return oriented_threat_index(perspective, orientation(perspective, king_sq), attacker, from, victim, to);
}

inline int pawn_pair_index(Color perspective, Square king_sq, Piece p1, Square s1, Piece p2, Square s2) {
  return oriented_pawn_pair_index(perspective, orientation(perspective, king_sq), p1, s1, p2, s2);
}

inline Bitboard adjacent_files_with(Square s) { return detail::feature_tables.adjacent_files[s]; }

template <typename F>
void for_each_active_threat(const Position& pos, Color perspective, F&& f) {
  const Square ksq = pos.king_square(perspective);
  const Bitboard occupied = pos.pieces();
  for (Color c : {WHITE, BLACK}) {
    for (PieceType pt = PAWN; pt <= QUEEN; ++pt) {
      Bitboard attackers = pos.pieces(c, pt);
      const Piece a = make_piece(c, pt);
      while (attackers) {
        const Square from = pop_lsb(attackers);
        Bitboard targets = (pt == PAWN ? pawn_attacks(c, from) : attacks_by_type(pt, from, occupied)) & occupied;
        while (targets) {
          const Square to = pop_lsb(targets);
          const Piece v = pos.piece_on(to);
          if (!threat_admitted(pt, type_of(v))) continue;
          const int index = threat_index(perspective, ksq, a, from, v, to);
          if (index != NO_FEATURE) f(index);
        }
      }
    }
  }
}

template <typename F>
void for_each_pawn_pair(const Position& pos, Color perspective, F&& f) {
  const Square ksq = pos.king_square(perspective);
  const Bitboard pawns = pos.pieces_by_type(PAWN);
  Bitboard b = pawns;
  while (b) {
    const Square s1 = pop_lsb(b);
    Bitboard partners = pawns & adjacent_files_with(s1) & ~((square_bb(s1) << 1) - 1);
    while (partners) {
      const Square s2 = pop_lsb(partners);
      f(pawn_pair_index(perspective, ksq, pos.piece_on(s1), s1, pos.piece_on(s2), s2));
    }
  }
}

template <typename F>
void for_each_pawn_pair_change(const Bitboard* before, const Bitboard* after, F&& f) {
  // Pawns that are new, and the pawns that vanished, each paired with every
  // pawn of the set they belong to; a pair of two changed pawns is taken once.
  for (int side = 0; side < 2; ++side) {
    const Bitboard* now = side == 0 ? after : before;
    const Bitboard* then = side == 0 ? before : after;
    const Bitboard all = now[WHITE] | now[BLACK];
    const Bitboard changed = (now[WHITE] & ~then[WHITE]) | (now[BLACK] & ~then[BLACK]);
    Bitboard b = changed;
    while (b) {
      const Square s1 = pop_lsb(b);
      const Piece p1 = make_piece((now[WHITE] & square_bb(s1)) ? WHITE : BLACK, PAWN);
      Bitboard partners = all & adjacent_files_with(s1) & ~square_bb(s1);
      partners &= ~(changed & ((square_bb(s1) << 1) - 1));  // changed partners below s1 already paired
      while (partners) {
        const Square s2 = pop_lsb(partners);
        const Piece p2 = make_piece((now[WHITE] & square_bb(s2)) ? WHITE : BLACK, PAWN);
        f(p1, s1, p2, s2, side == 0);
      }
    }
  }
}

}  // namespace Tarnwick::Eval::NNUE
