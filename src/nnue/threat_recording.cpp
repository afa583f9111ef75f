// The position's hook that records, for the network's incremental update,
// the threats appearing or disappearing as a piece is placed or removed.
#include "core/position.h"
#include "nnue/features.h"

// Capacity: one event records at most 8 victims, 20 attackers (4 pawns, 8
// knights, one slider per direction) and 8 opened or blocked lines. With the
// two omissions below a move stays under 96 entries: a capture is at most
// 32 + 28 + 24, castling 8 + 32 + 8 + 32, a plain move 2 x 32, en passant 3 x 26.
namespace Tarnwick {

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
  Eval::NNUE::record_piece_threats(board_, by_type_, by_color_, pc, s, placed, skip_lines, other, change);
}

}  // namespace Tarnwick
