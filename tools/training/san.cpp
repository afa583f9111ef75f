/*
 * Translates between SAN text and moves, in both directions by going through the legal moves of
 * the position. parse_san removes the marks, treats castling apart and reduces other text to a
 * pattern, which must fit exactly one legal move. to_san builds the text from the move, then plays
 * it on a copy to find check or mate. Neither changes the position it is given.
 */
#include "training/san.h"

#include <optional>
#include <string>

#include "core/movegen.h"

namespace Tarnwick::Training {

namespace {

// What a SAN text asks for, before it is matched against the legal moves.
struct SanPattern {
  PieceType piece = PAWN;
  std::optional<int> from_file, from_rank;  // disambiguation
  Square to = SQ_A1;
  PieceType promotion = NO_PIECE_TYPE;
};

std::optional<PieceType> piece_of_letter(char c) {
  switch (c) {
    case 'N': return KNIGHT;
    case 'B': return BISHOP;
    case 'R': return ROOK;
    case 'Q': return QUEEN;
    case 'K': return KING;
    default: return std::nullopt;
  }
}

bool is_file(char c) { return c >= 'a' && c <= 'h'; }
bool is_rank(char c) { return c >= '1' && c <= '8'; }

std::optional<SanPattern> read_pattern(std::string text) {
  SanPattern p;
  // The capture sign is dropped and matches() does not test for captures, so "ed5" and "exd5" read
  // alike.
  std::erase(text, 'x');
  std::erase(text, '-');  // "e2-e4", long algebraic from some writers
  if (text.size() >= 2 && text[text.size() - 2] == '=') text.erase(text.size() - 2, 1);
  if (!text.empty()) {
    // A move without promotion ends in a rank digit, so a letter here can be a promotion piece, as
    // in "e8Q". A king is not taken off, and "e8K" then fails the target test below.
    if (auto promoted = piece_of_letter(text.back()); promoted && *promoted != KING) {
      p.promotion = *promoted;
      text.pop_back();
    }
  }
  // Capitals alone name pieces: "Bc4" is a bishop move, while "bc4" is a pawn move from the
  // b-file.
  if (!text.empty() && piece_of_letter(text[0])) {
    p.piece = *piece_of_letter(text[0]);
    text.erase(0, 1);
  }
  // The target is read from the end because origin hints may stand before it: "Rad1" has become
  // "ad1" here, which gives d1 and leaves "a".
  if (text.size() < 2 || !is_file(text[text.size() - 2]) || !is_rank(text.back())) return std::nullopt;
  p.to = make_square(File(text[text.size() - 2] - 'a'), Rank(text.back() - '1'));
  text.resize(text.size() - 2);
  // At most one file and one rank may remain; a repeated or foreign character rejects the text.
  for (char c : text) {
    if (is_file(c) && !p.from_file) p.from_file = c - 'a';
    else if (is_rank(c) && !p.from_rank) p.from_rank = c - '1';
    else return std::nullopt;
  }
  return p;
}

bool matches(const Position& pos, Move m, const SanPattern& p) {
  // Castling has the rook's square as its target, so without this test "Kh1" could pick castling
  // with a rook on h1.
  if (m.kind() == CASTLING || m.to_sq() != p.to) return false;
  if (type_of(pos.piece_on(m.from_sq())) != p.piece) return false;
  if (p.from_file && file_of(m.from_sq()) != *p.from_file) return false;
  if (p.from_rank && rank_of(m.from_sq()) != *p.from_rank) return false;
  const PieceType promotion = m.kind() == PROMOTION ? m.promotion_type() : NO_PIECE_TYPE;
  // Compared both ways: "e8" without a piece does not match a promotion, and a promotion letter
  // does not match an ordinary move.
  return promotion == p.promotion;
}

// Castling moves are stored as "king takes own rook": the side is the rook's.
Move castling_move(const Position& pos, bool towards_h_file) {
  for (Move m : MoveList(pos))
    if (m.kind() == CASTLING && (file_of(m.to_sq()) > file_of(m.from_sq())) == towards_h_file) return m;
  return MOVE_NONE;
}

char piece_letter(PieceType pt) { return " PNBRQK"[pt]; }

// File, rank or both of the origin, as far as other pieces of the same kind
// that reach the same square make it necessary.
std::string disambiguation(const Position& pos, Move m) {
  bool clash = false, same_file = false, same_rank = false;
  // Since the rivals are legal moves, a pinned piece that could otherwise reach the square causes
  // no clash.
  for (Move other : MoveList(pos)) {
    if (other == m || other.kind() == CASTLING || other.to_sq() != m.to_sq() ||
        pos.piece_on(other.from_sq()) != pos.piece_on(m.from_sq()) || other.from_sq() == m.from_sq())
      continue;
    clash = true;
    same_file |= file_of(other.from_sq()) == file_of(m.from_sq());
    same_rank |= rank_of(other.from_sq()) == rank_of(m.from_sq());
  }
  if (!clash) return "";
  const std::string from = square_name(m.from_sq());
  // The file is preferred: knights on b1 and f3 that both reach d2 give "Nbd2". Rooks on a1 and a5
  // share the file, so the first one's move to a3 is "R1a3". Both characters are needed when
  // rivals share the file and the rank.
  if (!same_file) return from.substr(0, 1);
  if (!same_rank) return from.substr(1, 1);
  return from;
}

}  // namespace

std::string to_san(const Position& pos, Move m) {
  std::string san;
  const PieceType pt = type_of(pos.piece_on(m.from_sq()));
  if (m.kind() == CASTLING) {
    san = file_of(m.to_sq()) > file_of(m.from_sq()) ? "O-O" : "O-O-O";
  } else {
    const bool capture = pos.is_capture(m);
    if (pt != PAWN) san += piece_letter(pt) + disambiguation(pos, m);
    else if (capture) san += char('a' + file_of(m.from_sq()));
    if (capture) san += 'x';
    san += square_name(m.to_sq());
    if (m.kind() == PROMOTION) san += std::string("=") + piece_letter(m.promotion_type());
  }
  Position after = pos;
  StateInfo st;
  after.do_move(m, st);
  // Mate is check without a legal reply; a stalemate gets no mark because the check test comes
  // first.
  if (after.checkers()) san += MoveList(after).empty() ? '#' : '+';
  return san;
}

Move parse_san(const Position& pos, std::string_view san) {
  std::string text(san);
  while (!text.empty() && (text.back() == '+' || text.back() == '#' || text.back() == '!' || text.back() == '?'))
    text.pop_back();
  // No square name or piece letter contains a zero, so this changes nothing but castling in valid
  // text.
  for (char& c : text)
    if (c == '0') c = 'O';  // "0-0": castling written with zeros
  if (text == "O-O") return castling_move(pos, true);
  if (text == "O-O-O") return castling_move(pos, false);

  const auto pattern = read_pattern(text);
  if (!pattern) return MOVE_NONE;
  Move found = MOVE_NONE;
  for (Move m : MoveList(pos))
    if (matches(pos, m, *pattern)) {
      if (found != MOVE_NONE) return MOVE_NONE;  // ambiguous
      found = m;
    }
  return found;
}

}  // namespace Tarnwick::Training
