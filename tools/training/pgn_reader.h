// Reading PGN files as match runners (fastchess, cutechess) write them: tag
// pairs, then the moves in SAN with a comment after each engine move
// ("{+0.35/12 0.123s ...}", "{-M3/20 0.2s}", "{book}").
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tarnwick::Training {

// Malformed PGN; the message names the game (counted from 1), its first line
// and, where it applies, the move number and text.
class PgnError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PgnMove {
  std::string san;
  std::string comment;  // the comment right after the move, without braces
};

struct PgnGame {
  int number = 0;  // 1 for the first game of the file
  int line = 0;    // line of its first tag or move
  std::map<std::string, std::string> tags;
  std::vector<PgnMove> moves;
  std::string result;  // "1-0", "0-1", "1/2-1/2" or "*"
};

// Reads games one after the other. Variations and NAGs are skipped.
class PgnReader {
 public:
  explicit PgnReader(std::istream& in) : in(in) {}

  // The next game, or nothing at the end of the input. Throws PgnError on
  // an unterminated tag, comment or variation, or a game without a result.
  std::optional<PgnGame> next();

 private:
  int get();
  int peek() { return in.peek(); }
  void skip_space();
  std::string read_tag_pair();
  std::string read_comment();
  std::string read_word();
  void skip_variation();
  [[noreturn]] void fail(const PgnGame& game, const std::string& what) const;

  std::istream& in;
  int line = 1;
  int games_read = 0;
};

// A score written by an engine in a move comment, from the mover's view:
// pawns (a number with a decimal point, "+0.35") or a mate distance in moves
// ("+M5", "-M3"). Nothing for book moves and comments without a score.
struct CommentScore {
  bool mate = false;
  double pawns = 0;   // when !mate
  int mate_moves = 0; // when mate: > 0 the mover mates, < 0 it is mated
};
std::optional<CommentScore> read_comment_score(const std::string& comment);

}  // namespace Tarnwick::Training
