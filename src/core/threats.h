// Threat events: one piece attacking another, as the network's threat
// features count them. do_move records the threats that appear or disappear
// with each piece it places or removes (in the move's BoardChange), so the
// network can update its threat features incrementally. Which attacks count
// is a rule of the board, kept here beside the position; the network maps
// each threat to a feature index (nnue/features.h).
#pragma once

#include "core/position.h"
#include "core/types.h"

namespace Tarnwick {

// Whether an attacker of this type takes part in threats against the victim type.
bool threat_admitted(PieceType attacker, PieceType victim);

// ThreatChange: bits 0-7 attacker square, 8-15 attacked square, 16-19 attacked
// piece, 20-23 attacker piece, bit 31 set when the threat arises.
constexpr ThreatChange make_threat_change(Square from, Square to, Piece attacker, Piece victim, bool arises) {
  return ThreatChange(from) | ThreatChange(to) << 8 | ThreatChange(victim) << 16 | ThreatChange(attacker) << 20 |
         ThreatChange(arises) << 31;
}
constexpr Square threat_from(ThreatChange t) { return Square(t & 0xFF); }
constexpr Square threat_to(ThreatChange t) { return Square((t >> 8) & 0xFF); }
constexpr Piece threat_victim(ThreatChange t) { return Piece((t >> 16) & 0xF); }
constexpr Piece threat_attacker(ThreatChange t) { return Piece((t >> 20) & 0xF); }
constexpr bool threat_arises(ThreatChange t) { return t >> 31; }

// Threats that appear (placed) or disappear (removed) with one piece on s.
// skip_lines leaves out the lines through s (their blocking and opening
// cancel within the move); other_square is the moving piece's other square
// when the event is one half of a plain move, else NO_SQUARE.
void record_piece_threats(const Piece* board, const Bitboard* by_type, const Bitboard* by_color, Piece pc,
                          Square s, bool placed, bool skip_lines, Square other_square, BoardChange& change);

}  // namespace Tarnwick
