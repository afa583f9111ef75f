// Feature index tables and threat recording.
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

// pt must be KNIGHT to QUEEN: the other rows of STEPS hold zero steps, on which the slider loop
// would never leave the board and so never end.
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
  Bitboard ray[64][64];        // half-line from a through b, without a
  Bitboard adjacent_files[64];

  Tables() {
    // Number of (from, to) attacks of each type on an empty board, which is the block size of one
    // attacker-victim pair. Pawns have 6 ranks of 14 attacks, 84; a rook has 14 from each of 64
    // squares, 896.
    static const int attack_count[6] = {0, 84, 336, 560, 896, 1456};
    int base = 0;
    for (int a = 0; a < 10; ++a)
      for (int v = 0; v < 10; ++v) {
        const PieceType at = PieceType(a % 5 + 1), vt = PieceType(v % 5 + 1);
        // Blocks are laid out attacker by attacker, skipping pairs that are not admitted. Our
        // pawn's four blocks (knight and rook of either side) fill 0..335, so our knight's first
        // block starts at 336.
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
      // Numbered in square order, lower file first: a2 has only index 0, b2 has 1 and 2.
      if ((s & 7) > 0) pawn_attack_index[s][0] = n++;
      if ((s & 7) < 7) pawn_attack_index[s][1] = n++;
    }
    assert(n == 84);

    for (int a = 0; a < 64; ++a) {
      for (int b = 0; b < 64; ++b) {
        ray[a][b] = 0;
        const int df = (b & 7) - (a & 7), dr = (b >> 3) - (a >> 3);
        // Squares not on a common rank, file or diagonal keep an empty ray.
        if (a == b || !(df == 0 || dr == 0 || df == dr || df == -dr)) continue;
        const int sf = (df > 0) - (df < 0), sr = (dr > 0) - (dr < 0);
        for (int f = (a & 7) + sf, r = (a >> 3) + sr; f >= 0 && f < 8 && r >= 0 && r < 8; f += sf, r += sr)
          ray[a][b] |= Bitboard(1) << (8 * r + f);
      }
      const int f = a & 7;
      adjacent_files[a] = file_bb(File(f)) | (f > 0 ? file_bb(File(f - 1)) : 0) | (f < 7 ? file_bb(File(f + 1)) : 0);
    }
  }
};

// Built during static initialisation and constant afterwards, so the functions below should not be
// called from another source file's static initialisers.
const Tables tables;

// Not for kings: ours would give 5, the index of their pawn, and theirs 10, past the end of
// pair_base.
constexpr int relative_piece(Color perspective, Piece pc) {
  return (color_of(pc) == perspective ? 0 : 5) + type_of(pc) - 1;
}

void push(BoardChange& change, ThreatChange t) {
  assert(change.threat_count < std::uint64_t(MAX_THREAT_CHANGES));
  change.threat_changes[change.threat_count++] = t;
}

}  // namespace

// Kings neither attack nor are attacked here. The block layout in Tables, THREAT_FEATURES and the
// masks in record_piece_threats all depend on these rules and must change with them.
bool threat_admitted(PieceType attacker, PieceType victim) {
  switch (attacker) {
    case PAWN: return victim == KNIGHT || victim == ROOK;
    case KNIGHT: return victim >= PAWN && victim <= QUEEN;
    case BISHOP:
    case ROOK: return victim >= PAWN && victim <= ROOK;
    case QUEEN: return victim >= PAWN && victim <= QUEEN;
    default: return false;
  }
}

Bitboard adjacent_files_with(Square s) { return tables.adjacent_files[s]; }

int psq_index(Color perspective, Square king_sq, Piece pc, Square s) {
  const int o = orientation(perspective, king_sq);
  // Ten planes for the five other types of each side, then one plane shared by both kings. With
  // White's king on e1 the bucket is 31, so White's knight on g1 gets 31 * 704 + 128 + 6 = 21,958.
  const int plane = type_of(pc) == KING ? 640 : 128 * (type_of(pc) - 1) + (color_of(pc) == perspective ? 0 : 64);
  return king_bucket(Square(king_sq ^ o)) * PSQ_PLANE_SIZE + plane + (s ^ o);
}

int threat_index(Color perspective, Square king_sq, Piece attacker, Square from, Piece victim, Square to) {
  const int o = orientation(perspective, king_sq);
  const int a = from ^ o, v = to ^ o;
  const PieceType at = type_of(attacker);
  // Like pieces attack each other mutually, so only the direction from the higher oriented square
  // counts. Orientation can swap the ends, so which one is dropped depends on the perspective and
  // callers must supply both directions.
  if (at == type_of(victim) && a < v) return NO_FEATURE;
  const int base = tables.pair_base[relative_piece(perspective, attacker)][relative_piece(perspective, victim)];
  assert(base != NO_FEATURE);
  if (at == PAWN) return base + tables.pawn_attack_index[a][(v & 7) > (a & 7)];
  // The last term ranks the victim's square among the empty-board attacks, so blockers never alter
  // an index. For White with the king on e1, a knight on b1 attacking a black pawn on c3 gives
  // 2016 + 2 + 2 = 2020: two attacks from a1, then d2 and a3 below c3.
  return base + tables.attack_offset[at][a] + __builtin_popcountll(tables.attacks[at][a] & ((Bitboard(1) << v) - 1));
}

int pawn_pair_index(Color perspective, Square king_sq, Piece p1, Square s1, Piece p2, Square s2) {
  const int o = orientation(perspective, king_sq);
  // Pawns stand on oriented squares 8..55, so codes run 0..47 for our pawns and 48..95 for theirs.
  int c1 = (color_of(p1) == perspective ? 0 : 48) + (s1 ^ o) - 8;
  int c2 = (color_of(p2) == perspective ? 0 : 48) + (s2 ^ o) - 8;
  if (c1 > c2) std::swap(c1, c2);
  // Triangular numbering of unordered pairs: c2 has c2 * (c2 - 1) / 2 pairs below it. The largest,
  // 94 and 95, gives 94 + 4465 = 4559, the last pawn-pair row. The two pawns must differ.
  return THREAT_FEATURES + c1 + c2 * (c2 - 1) / 2;
}

// Appends the threats that appear or vanish with pc on s: those it makes, those made against it,
// and those of sliders whose line it cuts. Changes are stored by piece and square, independent of
// perspective, leaving threat_index to turn them into rows.
void record_piece_threats(const Piece* board, const Bitboard* by_type, const Bitboard* by_color, Piece pc,
                          Square s, bool placed, bool skip_lines, Square other_square, BoardChange& change) {
  const Bitboard occupied = by_type[ALL_PIECES];
  const PieceType pt = type_of(pc);
  // The lines through s serve the piece's own attacks, the sliders attacking
  // it and the sliders it blocks or opens.
  const auto [diagonal, straight] = line_attacks(s, occupied);

  if (pt != KING) {
    // Threats of the piece itself, on the victims its type admits.
    Bitboard targets = pt == PAWN     ? pawn_attacks(color_of(pc), s) & (by_type[KNIGHT] | by_type[ROOK])
                       : pt == KNIGHT ? knight_attacks(s) & ~by_type[KING]
                       : pt == BISHOP ? diagonal & ~by_type[QUEEN] & ~by_type[KING]
                       : pt == ROOK   ? straight & ~by_type[QUEEN] & ~by_type[KING]
                                      : (diagonal | straight) & ~by_type[KING];
    // The masks above remove inadmissible victims but still contain empty squares.
    targets &= occupied;
    while (targets) {
      const Square t = pop_lsb(targets);
      push(change, make_threat_change(s, t, pc, board[t], placed));
    }
    // Threats against it.
    Bitboard attackers = (knight_attacks(s) & by_type[KNIGHT]) | ((diagonal | straight) & by_type[QUEEN]);
    // Bishops and rooks do not count a queen as a victim, while knights and queens count every
    // piece but the king.
    if (pt != QUEEN) attackers |= (diagonal & by_type[BISHOP]) | (straight & by_type[ROOK]);
    if (pt == KNIGHT || pt == ROOK)
      attackers |= (pawn_attacks(BLACK, s) & by_type[PAWN] & by_color[WHITE]) |
                   (pawn_attacks(WHITE, s) & by_type[PAWN] & by_color[BLACK]);
    while (attackers) {
      const Square a = pop_lsb(attackers);
      push(change, make_threat_change(a, s, board[a], pc, placed));
    }
  }
  // Leaving the lines out suits a square that stays occupied, since they are blocked both before
  // and after.
  if (skip_lines) return;

  // Sliders whose line reaches s: the piece blocks (or, leaving, opens) their
  // threat on the first piece beyond s.
  Bitboard sliders = (diagonal & (by_type[BISHOP] | by_type[QUEEN])) | (straight & (by_type[ROOK] | by_type[QUEEN]));
  while (sliders) {
    const Square x = pop_lsb(sliders);
    // A piece moving along this line between s and other_square still blocks it, so opening and
    // blocking would cancel out.
    if (other_square != NO_SQUARE && (tables.ray[x][s] & square_bb(other_square))) continue;
    // Squares on the line beyond s, away from x.
    const Bitboard past = tables.ray[x][s] & ~(between_squares[x][s]);
    const Bitboard blockers = past & occupied;
    if (!blockers) continue;
    // Squares grow along the line when s is above x, so the nearest piece is the lowest bit,
    // otherwise the highest. With a rook on a1, s = a4 and pieces on a6 and a8, it is a6.
    const Square y = s > x ? lsb(blockers) : msb(blockers);
    const Piece victim = board[y];
    const Piece slider = board[x];
    if (type_of(victim) == KING || !threat_admitted(type_of(slider), type_of(victim))) continue;
    // Inverted, because a piece arriving on s hides the slider's threat and a piece leaving
    // reveals it.
    push(change, make_threat_change(x, y, slider, victim, !placed));
  }
}

}  // namespace Tarnwick::Eval::NNUE
