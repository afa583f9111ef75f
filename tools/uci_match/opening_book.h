// Start positions for matches read from a file.
#pragma once

#include <string>
#include <vector>

#include "uci_match/game.h"

namespace Tarnwick::UciMatch {

// One FEN per line; empty lines and lines starting with '#' are skipped.
// Every FEN is checked with the engine's FEN reader; throws std::runtime_error
// naming the file and line of the first bad one (or when the file cannot be read).
std::vector<Opening> read_openings(const std::string& path, bool chess960);

}  // namespace Tarnwick::UciMatch
