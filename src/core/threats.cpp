#include "core/threats.h"

#include <cassert>

#include "core/bitboard.h"

// Capacity: one event records at most 8 victims, 20 attackers (4 pawns, 8
// knights, one slider per direction) and 8 opened or blocked lines. With the
// two omissions below a move stays under 96 entries: a capture is at most
// 32 + 28 + 24, castling 8 + 32 + 8 + 32, a plain move 2 x 32, en passant 3 x 26.
namespace Tarnwick {

namespace {

// ray[a][b]: the half-line from a through b to the edge of the board, without
// a; empty when a and b share no line.
struct Rays {
  Bitboard ray[64][64];

  Rays() {
    for (int a = 0; a < 64; ++a)
      for (int b = 0; b < 64; ++b) {
        ray[a][b] = 0;
        const int df = (b & 7) - (a & 7), dr = (b >> 3) - (a >> 3);
        if (a == b || !(df == 0 || dr == 0 || df == dr || df == -dr)) continue;
        const int sf = (df > 0) - (df < 0), sr = (dr > 0) - (dr < 0);
        for (int f = (a & 7) + sf, r = (a >> 3) + sr; f >= 0 && f < 8 && r >= 0 && r < 8; f += sf, r += sr)
          ray[a][b] |= Bitboard(1) << (8 * r + f);
      }
  }
};

// Computed here from scratch, so the table does not depend on the order of
// start-up initialisation.
const Rays rays;

void push(BoardChange& change, ThreatChange t) {
  assert(change.threat_count < std::uint64_t(MAX_THREAT_CHANGES));
  change.threat_changes[change.threat_count++] = t;
}

}  // namespace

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
    targets &= occupied;
    while (targets) {
      const Square t = pop_lsb(targets);
      push(change, make_threat_change(s, t, pc, board[t], placed));
    }
    // Threats against it.
    Bitboard attackers = (knight_attacks(s) & by_type[KNIGHT]) | ((diagonal | straight) & by_type[QUEEN]);
    if (pt != QUEEN) attackers |= (diagonal & by_type[BISHOP]) | (straight & by_type[ROOK]);
    if (pt == KNIGHT || pt == ROOK)
      attackers |= (pawn_attacks(BLACK, s) & by_type[PAWN] & by_color[WHITE]) |
                   (pawn_attacks(WHITE, s) & by_type[PAWN] & by_color[BLACK]);
    while (attackers) {
      const Square a = pop_lsb(attackers);
      push(change, make_threat_change(a, s, board[a], pc, placed));
    }
  }
  if (skip_lines) return;

  // Sliders whose line reaches s: the piece blocks (or, leaving, opens) their
  // threat on the first piece beyond s.
  Bitboard sliders = (diagonal & (by_type[BISHOP] | by_type[QUEEN])) | (straight & (by_type[ROOK] | by_type[QUEEN]));
  while (sliders) {
    const Square x = pop_lsb(sliders);
    if (other_square != NO_SQUARE && (rays.ray[x][s] & square_bb(other_square))) continue;
    // Squares on the line beyond s, away from x.
    const Bitboard past = rays.ray[x][s] & ~(between_squares[x][s]);
    const Bitboard blockers = past & occupied;
    if (!blockers) continue;
    const Square y = s > x ? lsb(blockers) : msb(blockers);
    const Piece victim = board[y];
    const Piece slider = board[x];
    if (type_of(victim) == KING || !threat_admitted(type_of(slider), type_of(victim))) continue;
    push(change, make_threat_change(x, y, slider, victim, !placed));
  }
}

void Position::record_threats(Piece pc, Square s, bool placed, BoardChange& change) const {
  const bool castling = change.to != NO_SQUARE && change.added_square != NO_SQUARE;
  // A capture leaves its square occupied: the lines through it are blocked
  // before and after, so the captured piece's removal and the arrival on the
  // same square (consecutive events) leave those lines out.
  const bool skip_lines =
      !castling && s == change.removed_square && (s == change.to || s == change.added_square);
  // The two halves of a plain move: a slider's line that runs through both
  // squares is opened and blocked again, so it is left out of both.
  Square other = NO_SQUARE;
  if (!castling && pc == change.moved_piece && change.to != NO_SQUARE && change.removed_square != change.to)
    other = s == change.from ? change.to : s == change.to ? change.from : NO_SQUARE;
  record_piece_threats(board_, by_type_, by_color_, pc, s, placed, skip_lines, other, change);
}

}  // namespace Tarnwick
