/*
 * Turns a book file into openings: each line is trimmed, cut to a six-field FEN and tried on a
 * scratch position, and one bad line abandons the whole book by exception.
 */
#include "uci/opening_book.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/position.h"

namespace Tarnwick {

namespace {

bool is_counter(const std::string& field) {
  if (field.empty()) return false;
  for (char c : field)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::string book_line_fen(const std::string& line) {
  std::istringstream in(line);
  std::string field, fen;
  for (int i = 0; i < 4 && in >> field; ++i) fen += (i ? " " : "") + field;
  std::string halfmove, fullmove;
  in >> halfmove >> fullmove;
  // Both words must be digits, so `bm e4;` after the position fields leads to "0 1". A line with
  // fewer than four fields gets here too and is left for the FEN reader to judge.
  if (is_counter(halfmove) && is_counter(fullmove)) return fen + " " + halfmove + " " + fullmove;
  return fen + " 0 1";
}

std::vector<Opening> read_openings(const std::string& path, bool chess960) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read openings file " + path);
  std::vector<Opening> openings;
  std::string line;
  // line_no counts skipped lines as well, so an error names the line an editor shows.
  for (int line_no = 1; std::getline(in, line); ++line_no) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::string fen = book_line_fen(line);
    StateInfo si;
    Position pos;
    if (auto err = pos.set_from_fen(fen, chess960, si))
      throw std::runtime_error(path + ":" + std::to_string(line_no) + ": invalid FEN '" + line + "': " + err->what());
    openings.push_back({fen, chess960});
  }
  return openings;
}

}  // namespace Tarnwick
