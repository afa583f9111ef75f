/*
 * Splits a PGN stream into games with one character of lookahead. next() reads the tag pairs, then
 * the moves until a result word closes the game. The helpers for tags, comments and variations
 * start on the opening character and consume the closing one, so the loop can choose the next item
 * by peeking. Characters are consumed through get(), which keeps the line number for error
 * messages. read_comment_score works apart from the stream, on a stored comment.
 */
#include "training/pgn_reader.h"

#include <cctype>
#include <charconv>
#include <system_error>
#include <regex>

namespace Tarnwick::Training {

namespace {

bool is_result(const std::string& word) {
  return word == "1-0" || word == "0-1" || word == "1/2-1/2" || word == "*";
}

// "12." or "12..." before a move, or glued to it ("12.e4").
std::string strip_move_number(const std::string& word) {
  std::size_t i = 0;
  while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) ++i;
  // Digits without a dot after them are kept: "0-0" passes unchanged and a bare "12" is left for
  // the caller to drop. "12.e4" gives "e4", and "12..." gives an empty string.
  if (i == 0 || i == word.size() || word[i] != '.') return word;
  while (i < word.size() && word[i] == '.') ++i;
  return word.substr(i);
}

}  // namespace

int PgnReader::get() {
  const int c = in.get();
  if (c == '\n') ++line;
  return c;
}

void PgnReader::skip_space() {
  for (;;) {
    const int c = peek();
    if (c == EOF) return;
    if (std::isspace(c)) {
      get();
    } else if (c == ';' || (c == '%')) {  // comment or escape line
      while (peek() != EOF && peek() != '\n') get();
    } else {
      return;
    }
  }
}

void PgnReader::fail(const PgnGame& game, const std::string& what) const {
  throw PgnError("game " + std::to_string(game.number) + " (line " + std::to_string(game.line) + "): " + what);
}

std::string PgnReader::read_tag_pair() {
  std::string text;
  get();  // '['
  bool in_string = false;
  for (int c = get(); c != EOF; c = get()) {
    if (c == '\n' && !in_string) break;
    if (c == '"') in_string = !in_string;
    if (c == ']' && !in_string) return text;
    // The character after a backslash is taken literally and the backslash dropped. This comes
    // after the quote test, so an escaped quote does not end the string.
    if (c == '\\' && in_string && peek() != EOF) c = get();
    text += char(c);
  }
  return {};  // unterminated: the caller reports it
}

std::string PgnReader::read_comment() {
  std::string text;
  get();  // '{'
  for (int c = get(); c != EOF; c = get()) {
    if (c == '}') return text;
    text += char(c);
  }
  throw PgnError("unterminated comment before line " + std::to_string(line));
}

std::string PgnReader::read_word() {
  std::string word;
  while (peek() != EOF && !std::isspace(peek()) && peek() != '{' && peek() != '(' && peek() != ')' &&
         peek() != '[' && peek() != ';')
    word += char(get());
  return word;
}

void PgnReader::skip_variation() {
  int depth = 0;
  for (int c = peek(); c != EOF; c = peek()) {
    // Comments are read whole, so a parenthesis inside one does not change the depth. "(e4 (d4)
    // c5)" goes through depths 1, 2, 1 and 0.
    if (c == '{') {
      read_comment();
      continue;
    }
    get();
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return;
  }
  throw PgnError("unterminated variation before line " + std::to_string(line));
}

std::optional<PgnGame> PgnReader::next() {
  skip_space();
  if (peek() == EOF) return std::nullopt;
  PgnGame game;
  game.number = ++games_read;
  game.line = line;

  while (peek() == '[') {
    const std::string pair = read_tag_pair();
    // The greedy value group runs to the last quote, so quotes that were escaped in the file stay
    // part of the value.
    static const std::regex TAG(R"re(^\s*(\w+)\s+"(.*)"\s*$)re");
    std::smatch m;
    if (!std::regex_match(pair, m, TAG)) fail(game, "unreadable tag pair near line " + std::to_string(line));
    game.tags[m[1]] = m[2];
    skip_space();
  }

  for (;;) {
    skip_space();
    const int c = peek();
    if (c == EOF) fail(game, "the game has no result at its end");
    if (c == '[') fail(game, "the game has no result before the next game's tags");
    if (c == '{') {
      const std::string comment = read_comment();
      // The first non-empty comment after a move is kept and later ones are dropped, as is a
      // comment before the first move.
      if (!game.moves.empty() && game.moves.back().comment.empty()) game.moves.back().comment = comment;
      continue;
    }
    if (c == '(') {
      skip_variation();
      continue;
    }
    if (c == ')') fail(game, "')' without a variation near line " + std::to_string(line));
    // The characters that stop a word have been skipped or handled above, so it holds at least one
    // character and the loop advances.
    const std::string word = read_word();
    if (is_result(word)) {
      game.result = word;
      return game;
    }
    if (word[0] == '$') continue;  // NAG
    const std::string san = strip_move_number(word);
    // A remainder that starts with a digit is a move number; '0' is let through for castling
    // written "0-0".
    if (san.empty() || (std::isdigit(static_cast<unsigned char>(san[0])) && san[0] != '0')) continue;  // "12." alone
    game.moves.push_back({san, {}});
  }
}

std::optional<CommentScore> read_comment_score(const std::string& comment) {
  // In "+0.35/12 0.123s" the groups hold the sign, no M, "0.35" and ".35"; the depth is matched
  // but not used. A space, comma or the end must follow, so a lone time such as "0.123s" does not
  // match.
  static const std::regex SCORE(R"(^\s*([+-]?)(M?)(\d+(\.\d+)?)(/\d+)?(\s|,|$))");
  std::smatch m;
  if (!std::regex_search(comment, m, SCORE)) return std::nullopt;
  CommentScore score;
  // from_chars accepts no leading plus, so the sign is matched separately and applied after the
  // conversion.
  const bool negative = m[1] == "-";
  // A number too large for its type is no score either (it used to throw
  // out of the converter).
  const std::string number = m[3];
  const char* first = number.data();
  const char* last = first + number.size();
  if (m[2] == "M") {
    score.mate = true;
    if (std::from_chars(first, last, score.mate_moves).ec != std::errc()) return std::nullopt;
    if (negative) score.mate_moves = -score.mate_moves;
  } else {
    if (!m[4].matched) return std::nullopt;  // a bare number is not a score
    if (std::from_chars(first, last, score.pawns).ec != std::errc()) return std::nullopt;
    if (negative) score.pawns = -score.pawns;
  }
  return score;
}

}  // namespace Tarnwick::Training
