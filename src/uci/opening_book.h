// Start positions read from a file: the opening books that match runners and
// distributed testing frameworks hand out.
#pragma once

#include <string>
#include <vector>

#include "uci/openings.h"

namespace Tarnwick {

// One position per line, as a FEN or as an EPD line (the four position fields
// followed by operations such as `bm ...;` or `c0 "...";`, which are ignored;
// the move counters then default to "0 1"). Empty lines and lines starting
// with '#' are skipped. Every position is checked with the engine's FEN
// reader; throws std::runtime_error naming the file and line of the first bad
// one (or when the file cannot be read).
std::vector<Opening> read_openings(const std::string& path, bool chess960);

// The FEN of one book line: FEN lines unchanged, EPD lines cut to their
// position fields with "0 1" as counters.
std::string book_line_fen(const std::string& line);

}  // namespace Tarnwick
