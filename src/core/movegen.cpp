// Legal move generators. Pawn moves are produced set-wise from shifted
// bitboards; pinned pieces are restricted to their pin line while generating;
// king safety uses the lazily computed enemy attack maps.
#include "core/movegen.h"

namespace Tarnwick {

namespace {

// Pawn geometry of one colour. "Diag" steps (+-9) run along the a1-h8
// direction, "anti" steps (+-7) along the a8-h1 direction.
template <Color Us>
struct PawnDirs {
  static constexpr int UP = Us == WHITE ? 8 : -8;
  static constexpr int DIAG = Us == WHITE ? 9 : -9;
  static constexpr int ANTI = Us == WHITE ? 7 : -7;
  // Ranks are seen from the moving side: for Black, RANK7 is rank 2 and RANK3 is rank 6, so one
  // body serves both colours.
  static constexpr Bitboard RANK7 = rank_bb(Us == WHITE ? RANK_7 : RANK_2);
  static constexpr Bitboard RANK3 = rank_bb(Us == WHITE ? RANK_3 : RANK_6);
};

inline Move* write_promotions(Move* list, Square from, Square to) {
  *list++ = Move::make<PROMOTION>(from, to, QUEEN);
  *list++ = Move::make<PROMOTION>(from, to, ROOK);
  *list++ = Move::make<PROMOTION>(from, to, BISHOP);
  *list++ = Move::make<PROMOTION>(from, to, KNIGHT);
  return list;
}

// Turns a set of destinations into moves, finding each origin by stepping Delta back. This is
// right only if targets came from a shift by the same Delta.
template <int Delta>
inline Move* write_pawn_moves(Move* list, Bitboard targets) {
  while (targets) {
    const Square to = pop_lsb(targets);
    *list++ = Move(Square(to - Delta), to);
  }
  return list;
}

template <int Delta>
inline Move* write_pawn_promotions(Move* list, Bitboard targets) {
  while (targets) {
    const Square to = pop_lsb(targets);
    list = write_promotions(list, Square(to - Delta), to);
  }
  return list;
}

// Pawns allowed to move in each direction, given the pinned pieces.
struct PawnSets {
  // A pawn may be in one set and not in another: one pinned along the king's file is in push
  // alone.
  Bitboard push, diag, anti;
};

// A pinned pawn may move only along its pin line, which runs through the king. Being on the king's
// file or diagonal therefore decides the matching direction, and a pawn pinned along a rank falls
// out of all three sets.
template <Color Us>
inline PawnSets movable_pawns(const Position& pos, Square ksq, Bitboard pinned) {
  const Bitboard pawns = pos.pieces(Us, PAWN);
  return {pawns & (~pinned | file_bb(file_of(ksq))), pawns & (~pinned | diagonal_through[ksq]),
          pawns & (~pinned | anti_diagonal_through[ksq])};
}

// En passant captures onto the en-passant square, one per capturing pawn.
template <Color Us>
inline Move* write_en_passant(const Position& pos, Move* list, const PawnSets& p) {
  using D = PawnDirs<Us>;
  const Square ep = pos.ep_square();
  // Looks backwards from the target: our pawns that can capture onto ep stand where an enemy pawn
  // on ep would attack.
  Bitboard b = pawn_attacks(opponent(Us), ep) & pos.pieces(Us, PAWN);
  while (b) {
    const Square from = pop_lsb(b);
    // For White, d5 to e6 is a step of 9 and uses the diag set, while f5 to e6 is 7 and uses anti.
    // Only pins are tested here; the check for two pawns leaving one rank must have been made when
    // the square was set, as the FEN reader does.
    const Bitboard allowed = int(ep) - int(from) == D::DIAG ? p.diag : p.anti;
    if (allowed & square_bb(from)) *list++ = Move::make<EN_PASSANT>(from, ep);
  }
  return list;
}

// Knights, bishops, rooks and queens to the target squares; pinned sliders
// after the unpinned ones of their type, restricted to their pin line.
template <Color Us>
inline Move* write_piece_moves(const Position& pos, Move* list, Bitboard target, Square ksq, Bitboard pinned) {
  const Bitboard occupied = pos.pieces();
  // A pinned knight is left out altogether, since no knight move stays on a line through its
  // square.
  for (Bitboard b = pos.pieces(Us, KNIGHT) & ~pinned; b;) {
    const Square from = pop_lsb(b);
    for (Bitboard t = knight_attacks(from) & target; t;) *list++ = Move(from, pop_lsb(t));
  }
  for (PieceType pt : {BISHOP, ROOK, QUEEN}) {
    const Bitboard all = pos.pieces(Us, pt);
    for (Bitboard b = all & ~pinned; b;) {
      const Square from = pop_lsb(b);
      for (Bitboard t = attacks_by_type(pt, from, occupied) & target; t;) *list++ = Move(from, pop_lsb(t));
    }
    for (Bitboard b = all & pinned; b;) {
      const Square from = pop_lsb(b);
      // The pin line runs from edge to edge, so the slider may move towards the king, away from
      // it, or capture the pinning piece.
      for (Bitboard t = attacks_by_type(pt, from, occupied) & target & line_through[ksq][from]; t;)
        *list++ = Move(from, pop_lsb(t));
    }
  }
  return list;
}

// King moves are not tried out one by one; legality rests on the enemy attack map. The map must
// therefore include defended enemy pieces and the squares behind the king on a checking slider's
// line.
inline Move* write_king_moves(const Position& pos, Move* list, Square ksq, Bitboard target) {
  for (Bitboard t = king_attacks(ksq) & target & ~pos.enemy_attacks()[0]; t;) *list++ = Move(ksq, pop_lsb(t));
  return list;
}

template <Color Us>
inline Move* write_castling(const Position& pos, Move* list, Square ksq) {
  constexpr CastlingRight rights[2] = {Us == WHITE ? WHITE_SHORT : BLACK_SHORT,
                                       Us == WHITE ? WHITE_LONG : BLACK_LONG};
  if (pos.can_castle(rights[0] | rights[1]))
    for (CastlingRight cr : rights) {
      // Destinations are part of the path, and the king and the rook themselves are not, so any
      // overlap means another piece is in the way.
      if (!pos.can_castle(cr) || (pos.castling_path(cr) & pos.pieces())) continue;
      const Square rsq = pos.castling_rook_square(cr);
      const Square kto = make_square(ksq < rsq ? FILE_G : FILE_C, rank_of(ksq));
      // The span holds the king's destination but not its present square, so this must run only
      // when not in check. The blocker test matters in Chess960: with king e1, rook b1 and an
      // enemy rook on a1, castling would leave the king on c1 open to a1.
      if ((between_squares[ksq][kto] & pos.enemy_attacks()[0]) || (pos.blockers_for_king(Us) & square_bb(rsq)))
        continue;
      *list++ = Move::make<CASTLING>(ksq, rsq);
    }
  return list;
}

// Writes the captures, plus the promotion to a queen by a plain push. quiets() writes the other
// three push promotions, so the two lists together hold each move once. Like quiets(), it does not
// look at checks and must run only when there is none.
template <Color Us>
Move* captures(const Position& pos, Move* list) {
  using D = PawnDirs<Us>;
  const Square ksq = pos.king_square(Us);
  const Bitboard pinned = pos.blockers_for_king(Us) & pos.pieces_by_color(Us);
  const Bitboard enemies = pos.pieces_by_color(opponent(Us));
  const Bitboard empty = ~pos.pieces();
  const PawnSets p = movable_pawns<Us>(pos, ksq, pinned);

  // Skips the three promotion shifts when no pawn is one step from the last rank, which is the
  // usual case.
  if (pos.pieces(Us, PAWN) & D::RANK7) {
    list = write_pawn_promotions<D::DIAG>(list, shift<D::DIAG>(p.diag & D::RANK7) & enemies);
    list = write_pawn_promotions<D::ANTI>(list, shift<D::ANTI>(p.anti & D::RANK7) & enemies);
    for (Bitboard b = shift<D::UP>(p.push & D::RANK7) & empty; b;) {
      const Square to = pop_lsb(b);
      *list++ = Move::make<PROMOTION>(Square(to - D::UP), to, QUEEN);
    }
  }
  // Pawns on RANK7 are masked out here, as their captures were written above as promotions.
  list = write_pawn_moves<D::DIAG>(list, shift<D::DIAG>(p.diag & ~D::RANK7) & enemies);
  list = write_pawn_moves<D::ANTI>(list, shift<D::ANTI>(p.anti & ~D::RANK7) & enemies);
  if (pos.ep_square() != NO_SQUARE) list = write_en_passant<Us>(pos, list, p);

  list = write_piece_moves<Us>(pos, list, enemies, ksq, pinned);
  return write_king_moves(pos, list, ksq, enemies);
}

template <Color Us>
Move* quiets(const Position& pos, Move* list) {
  using D = PawnDirs<Us>;
  const Square ksq = pos.king_square(Us);
  const Bitboard pinned = pos.blockers_for_king(Us) & pos.pieces_by_color(Us);
  const Bitboard empty = ~pos.pieces();
  const PawnSets p = movable_pawns<Us>(pos, ksq, pinned);

  const Bitboard single = shift<D::UP>(p.push & ~D::RANK7) & empty;
  list = write_pawn_moves<D::UP>(list, single);
  // A double step continues a single one that landed on RANK3, so both squares are known to be
  // empty and the pawn began on its home rank. For White, e2 reaches e3 in single and then e4.
  list = write_pawn_moves<2 * D::UP>(list, shift<D::UP>(single & D::RANK3) & empty);
  for (Bitboard b = shift<D::UP>(p.push & D::RANK7) & empty; b;) {
    const Square to = pop_lsb(b), from = Square(to - D::UP);
    *list++ = Move::make<PROMOTION>(from, to, ROOK);
    *list++ = Move::make<PROMOTION>(from, to, BISHOP);
    *list++ = Move::make<PROMOTION>(from, to, KNIGHT);
  }

  list = write_piece_moves<Us>(pos, list, empty, ksq, pinned);
  list = write_king_moves(pos, list, ksq, empty);

  return write_castling<Us>(pos, list, ksq);
}

// Writes the legal moves when in check: capture the checker, block its line, or move the king. At
// least one checker must exist, because lsb() of an empty set is no square.
template <Color Us>
Move* evasions(const Position& pos, Move* list) {
  using D = PawnDirs<Us>;
  const Square ksq = pos.king_square(Us);
  const Bitboard checkers = pos.checkers();

  // Against two checkers no single capture or block helps, so only king moves are left.
  if (!more_than_one(checkers)) {
    const Bitboard pinned = pos.blockers_for_king(Us) & pos.pieces_by_color(Us);
    // The span includes the checker's own square, so one mask covers both blocking and capturing.
    // For a knight or pawn next to no line it is just that square or the square beside the king.
    const Bitboard target = between_squares[ksq][lsb(checkers)];
    const Bitboard empty = ~pos.pieces();
    const PawnSets p = movable_pawns<Us>(pos, ksq, pinned);

    const Bitboard single = shift<D::UP>(p.push & ~D::RANK7) & empty;
    // The target is applied here and not to single itself: with king h4 and a rook checking from
    // a4, e2-e3 does not help, but e2-e4 blocks and is built from e3.
    list = write_pawn_moves<D::UP>(list, single & target);
    list = write_pawn_moves<2 * D::UP>(list, shift<D::UP>(single & D::RANK3) & empty & target);

    if (pos.pieces(Us, PAWN) & D::RANK7) {
      // Capturing pawns must hit the checker itself, while the push below has to land on an empty
      // square of the line.
      list = write_pawn_promotions<D::DIAG>(list, shift<D::DIAG>(p.diag & D::RANK7) & checkers);
      list = write_pawn_promotions<D::ANTI>(list, shift<D::ANTI>(p.anti & D::RANK7) & checkers);
      list = write_pawn_promotions<D::UP>(list, shift<D::UP>(p.push & D::RANK7) & empty & target);
    }
    list = write_pawn_moves<D::DIAG>(list, shift<D::DIAG>(p.diag & ~D::RANK7) & checkers);
    list = write_pawn_moves<D::ANTI>(list, shift<D::ANTI>(p.anti & ~D::RANK7) & checkers);

    // An en-passant capture cannot resolve a check discovered by the double step.
    if (pos.ep_square() != NO_SQUARE && !(target & square_bb(Square(pos.ep_square() + D::UP))))
      list = write_en_passant<Us>(pos, list, p);

    list = write_piece_moves<Us>(pos, list, target, ksq, pinned);
  }
  // The mask lets the king both capture and step to empty squares; castling is left out, as it is
  // illegal in check.
  return write_king_moves(pos, list, ksq, ~pos.pieces_by_color(Us));
}

// The number of legal moves when not in check, in one pass over the pieces
// (captures and quiets together, every attack set computed once).
template <Color Us>
int count_unchecked(const Position& pos) {
  using D = PawnDirs<Us>;
  const Square ksq = pos.king_square(Us);
  const Bitboard pinned = pos.blockers_for_king(Us) & pos.pieces_by_color(Us);
  const Bitboard enemies = pos.pieces_by_color(opponent(Us));
  const Bitboard empty = ~pos.pieces();
  const Bitboard target = ~pos.pieces_by_color(Us);
  const PawnSets p = movable_pawns<Us>(pos, ksq, pinned);

  const Bitboard single = shift<D::UP>(p.push & ~D::RANK7) & empty;
  // These sets mirror the masks in captures() and quiets(), and a change there must be made here
  // too, or the count and the lists will disagree.
  int n = popcount(single) + popcount(shift<D::UP>(single & D::RANK3) & empty) +
          popcount(shift<D::DIAG>(p.diag & ~D::RANK7) & enemies) +
          popcount(shift<D::ANTI>(p.anti & ~D::RANK7) & enemies);
  // Each promotion square counts as four moves, one for each piece.
  if (pos.pieces(Us, PAWN) & D::RANK7)
    n += 4 * (popcount(shift<D::UP>(p.push & D::RANK7) & empty) + popcount(shift<D::DIAG>(p.diag & D::RANK7) & enemies) +
              popcount(shift<D::ANTI>(p.anti & D::RANK7) & enemies));
  // Room for four is ample: at most two pawns can capture en passant and there are two castling
  // moves. Each call starts again at the front, as only the length is used.
  Move special[4];
  if (pos.ep_square() != NO_SQUARE) n += int(write_en_passant<Us>(pos, special, p) - special);
  n += int(write_castling<Us>(pos, special, ksq) - special);

  const Bitboard occupied = pos.pieces();
  for (Bitboard b = pos.pieces(Us, KNIGHT) & ~pinned; b;) n += popcount(knight_attacks(pop_lsb(b)) & target);
  for (PieceType pt : {BISHOP, ROOK, QUEEN}) {
    const Bitboard all = pos.pieces(Us, pt);
    for (Bitboard b = all & ~pinned; b;) n += popcount(attacks_by_type(pt, pop_lsb(b), occupied) & target);
    for (Bitboard b = all & pinned; b;) {
      const Square from = pop_lsb(b);
      n += popcount(attacks_by_type(pt, from, occupied) & target & line_through[ksq][from]);
    }
  }
  return n + popcount(king_attacks(ksq) & target & ~pos.enemy_attacks()[0]);
}

}  // namespace

// In check the moves are few, so they are simply generated and counted; otherwise no list is
// built.
int count_legal(const Position& pos) {
  if (pos.checkers()) {
    Move moves[MAX_MOVES];
    return int(generate_evasions(pos, moves) - moves);
  }
  return pos.side_to_move() == WHITE ? count_unchecked<WHITE>(pos) : count_unchecked<BLACK>(pos);
}

// Like the other generators, writes from list onwards and returns the end, so calls can be
// chained; the caller's array must have enough room.
Move* generate_captures(const Position& pos, Move* list) {
  return pos.side_to_move() == WHITE ? captures<WHITE>(pos, list) : captures<BLACK>(pos, list);
}

Move* generate_quiets(const Position& pos, Move* list) {
  return pos.side_to_move() == WHITE ? quiets<WHITE>(pos, list) : quiets<BLACK>(pos, list);
}

Move* generate_evasions(const Position& pos, Move* list) {
  return pos.side_to_move() == WHITE ? evasions<WHITE>(pos, list) : evasions<BLACK>(pos, list);
}

// Picks the generators by check, which meets the precondition each has. Out of check the captures
// come first and the quiets are appended after them.
Move* generate_legal(const Position& pos, Move* list) {
  if (pos.checkers()) return generate_evasions(pos, list);
  return generate_quiets(pos, generate_captures(pos, list));
}

}  // namespace Tarnwick
