// A training position as the trainer keeps it in memory: 32 bytes with the
// board (occupancy and one 4-bit piece code per occupied square), the side to
// move, the search score, the game result and the evaluation's scale factor.
// The active transformer rows are computed from it when a batch needs them,
// so that a hundred million positions fit in a few gigabytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/position.h"

namespace Tarnwick::Training {

struct PackedPosition {
  std::uint64_t occupied;
  std::uint8_t pieces[16];  // piece codes of the occupied squares, low nibble first, in square order
  std::int16_t score;       // search score, side to move's view, internal units
  std::int8_t result;       // side to move's view: +1, 0, -1
  std::uint8_t flags;       // bit 0: Black to move; bit 1: held out for validation
  float eval_gain;          // evaluation / network score, see eval_gain()

  static constexpr std::uint8_t BLACK_TO_MOVE = 1, HELD_OUT = 2;

  Color side_to_move() const { return (flags & BLACK_TO_MOVE) ? BLACK : WHITE; }
  bool held_out() const { return flags & HELD_OUT; }
};
static_assert(sizeof(PackedPosition) == 32);

// The engine's evaluation multiplies the network score by
// (1 + material / 90649) and damps it by the fifty-move counter; the search
// scores in the data are on that scale, so the trainer compares them with the
// network output times this factor (the small material-imbalance term of the
// evaluation is left out).
float eval_gain(const Position& pos);

PackedPosition pack(const Position& pos, int score, int result);

// The board of a packed position unpacked for the feature functions.
struct UnpackedBoard {
  Piece board[64];
  Bitboard by_type[PIECE_TYPE_NB];  // index 0: all pieces
  Bitboard by_color[COLOR_NB];
  Color side_to_move;

  explicit UnpackedBoard(const PackedPosition& p);
  Bitboard pieces(Color c, PieceType pt) const { return by_color[c] & by_type[pt]; }
  Square king_square(Color c) const { return lsb(pieces(c, KING)); }
};

// Active transformer rows (FloatNetwork numbering, factoriser rows not
// included) of one perspective, appended to out; the engine's feature
// indices, computed from the board alone.
void append_active_rows(const UnpackedBoard& b, Color perspective, std::vector<std::uint32_t>& out);
// The same from an engine position (used by the export check and the tests).
void active_rows(const Position& pos, Color perspective, std::vector<std::uint32_t>& out);

int bucket_of(const UnpackedBoard& b);

// A FEN of the board (no castling rights, no en passant square, fifty-move
// counter 0): enough for the network, whose inputs ignore them.
std::string board_fen(const PackedPosition& p);

}  // namespace Tarnwick::Training
