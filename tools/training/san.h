// Standard algebraic notation (SAN), as PGN files write moves: "Nf3", "exd5",
// "e8=Q+", "O-O-O", "Rad1", "N5xe4#".
#pragma once

#include <string>
#include <string_view>

#include "core/position.h"
#include "core/types.h"

namespace Tarnwick::Training {

// The legal move of `pos` that `san` names, or MOVE_NONE when it names none
// or more than one. Check and annotation marks (+ # ! ?) are ignored, a
// promotion may be written with or without '=', castling as O-O or 0-0 (also
// in Chess960, where it means the castling towards the h- or a-side rook).
Move parse_san(const Position& pos, std::string_view san);

// The SAN of a legal move of `pos`, with the fewest disambiguation characters
// and a '+' or '#' when it gives check or mate.
std::string to_san(const Position& pos, Move m);

}  // namespace Tarnwick::Training
