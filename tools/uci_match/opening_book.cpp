/*
 * Loads match openings from a text file, parsing each FEN into a throwaway position just to
 * validate it; one bad line fails the whole load.
 */
#include "uci_match/opening_book.h"

#include <fstream>
#include <stdexcept>

#include "core/position.h"

namespace Tarnwick::UciMatch {

std::vector<Opening> read_openings(const std::string& path, bool chess960) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read openings file " + path);
  std::vector<Opening> openings;
  std::string line;
  for (int line_no = 1; std::getline(in, line); ++line_no) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Trailing blanks are already gone, so a line of spaces counts as empty.
    if (line.empty() || line[0] == '#') continue;
    StateInfo si;
    Position pos;
    if (auto err = pos.set_from_fen(line, chess960, si))
      throw std::runtime_error(path + ":" + std::to_string(line_no) + ": invalid FEN '" + line + "': " + err->what());
    openings.push_back({line, chess960});
  }
  return openings;
}

}  // namespace Tarnwick::UciMatch
