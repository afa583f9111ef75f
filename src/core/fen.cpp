// The text face of Position: strict FEN reading, FEN writing, the colour
// flip and the board picture.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <string_view>

#include "core/position.h"

namespace Tarnwick {

namespace {

// The largest counters a FEN may carry.
constexpr int MAX_FEN_RULE50 = 32767;
// With this cap the stored ply is at most 2 * (100000 - 1) + 1 = 199999, well inside an int.
constexpr int MAX_FEN_MOVE_NUMBER = 100000;

// The cast matters because std::isspace is undefined for negative values, which a plain char can
// hold for bytes above 127.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)); }

// Index of a piece letter in the piece string, or 0 when c is no piece letter.
Piece piece_from_char(char c) {
  const std::string_view letters(PIECE_CHARS);
  const auto i = letters.find(c);
  // The index found is itself the piece value, so the order of PIECE_CHARS must match Piece. A
  // blank is ruled out explicitly and so cannot pass for a piece.
  return (c == ' ' || i == std::string_view::npos) ? NO_PIECE : Piece(i);
}

}  // namespace

// Needs the king and rook already on the board on the same rank, because the side is told by
// comparing their squares and both targets are taken from the king's rank.
void Position::set_castling_right(Color c, Square rfrom) {
  const Square kfrom = king_square(c);
  const bool king_side = kfrom < rfrom;
  const CastlingRight cr =
      c == WHITE ? (king_side ? WHITE_SHORT : WHITE_LONG) : (king_side ? BLACK_SHORT : BLACK_LONG);
  state_->castling_rights |= cr;
  // The masks are combined with OR, so a king square gathers both rights of its colour while each
  // rook square holds its own.
  castling_mask_[kfrom] |= cr;
  castling_mask_[rfrom] |= cr;
  castling_rook_square_[cr] = rfrom;
  const Square kto = make_square(king_side ? FILE_G : FILE_C, rank_of(kfrom));
  const Square rto = make_square(king_side ? FILE_F : FILE_D, rank_of(kfrom));
  // Squares that must be empty, apart from the two castling pieces themselves. In Chess960 these
  // may stand in each other's way: with the king on b1 and the rook on a1, the rook's route to d1
  // crosses b1, which must not count as blocked.
  castling_path_[cr] = (between_squares[rfrom][rto] | between_squares[kfrom][kto]) &
                       ~(square_bb(kfrom) | square_bb(rfrom));
}

// Reads the fields strictly in text order and returns at the first error, leaving the position
// half filled. The chess960 flag is only stored: both KQkq and file-letter castling rights are
// accepted whatever its value.
std::optional<PositionSetError> Position::set_from_fen(const std::string& fen, bool chess960, StateInfo& si) {
  reset_to_empty(si);
  si.ep_square = NO_SQUARE;
  using E = PositionSetError;
  const std::size_t n = fen.size();
  std::size_t i = 0;

  // 1. Board, rank 8 down to rank 1.
  int rank = RANK_8, file = 0, placed = 0;
  while (true) {
    if (i >= n) return E("Invalid FEN. Unexpected end of stream.");
    const char c = fen[i++];
    if (is_space(c)) {
      // The board field is complete only with the cursor just past the h-file of rank 1, so
      // missing ranks and a short last rank are both caught here.
      if (rank != RANK_1 || file != 8) return E("Invalid FEN. Board state encoding ended but cursor not at end.");
      break;
    }
    if (c >= '0' && c <= '9') {
      if (c == '0' || c == '9') return E("Invalid FEN. Invalid number of squares to skip.");
      // file counts the squares already filled on this rank: "4p3" takes it from 0 to 4, 5 and 8.
      // It may reach 8 but not pass it.
      file += c - '0';
      if (file > 8) return E("Invalid FEN. Invalid file reached.");
      continue;
    }
    if (c == '/') {
      if (file != 8) return E("Invalid FEN. Trying to end rank when not at the end of it.");
      if (--rank < RANK_1) return E("Invalid FEN. Invalid rank reached.");
      file = 0;
      continue;
    }
    if (file == 8) return E("Invalid FEN. Invalid file reached.");
    const Piece pc = piece_from_char(c);
    if (pc == NO_PIECE) return E(std::string("Invalid FEN. Invalid piece: ") + c);
    if (++placed > 32) return E("Invalid FEN. More than 32 pieces on the board.");
    put_piece(pc, make_square(File(file), Rank(rank)));
    ++file;
  }

  // 2. Material.
  if (pieces_by_type(PAWN) & (rank_bb(RANK_1) | rank_bb(RANK_8)))
    return E("Unsupported position. Pawns on the first or eighth rank.");
  // Exactly one king each is required before going on, since king_square takes the lowest bit of
  // the king set and the castling, en-passant and final check steps all rely on it.
  if (count(W_KING) != 1 || count(B_KING) != 1) return E("Unsupported position. Incorrect number of kings.");
  for (Color c : {WHITE, BLACK}) {
    const std::string name = c == WHITE ? "WHITE" : "BLACK";
    const int pawns = count(c, PAWN);
    if (pawns > 8) return E("Unsupported position. " + name + " has more than 8 pawns.");
    // Pieces beyond the starting set can only be promoted pawns, so each needs a missing pawn.
    // Three queens and three knights make 2 + 1 = 3 extras, which allows at most 5 pawns.
    const int extra = std::max(0, count(c, KNIGHT) - 2) + std::max(0, count(c, BISHOP) - 2) +
                      std::max(0, count(c, ROOK) - 2) + std::max(0, count(c, QUEEN) - 1);
    if (8 - pawns < extra) return E("Unsupported position. Too many pieces for " + name + ".");
  }

  // 3. Side to move.
  if (i >= n) return E("Invalid FEN. Unexpected end of stream.");
  const char side = fen[i++];
  if (side != 'w' && side != 'b') return E(std::string("Invalid FEN. Invalid side to move: ") + side);
  side_to_move_ = side == 'w' ? WHITE : BLACK;
  if (i >= n || !is_space(fen[i])) return E("Invalid FEN. Expected whitespace after side to move.");
  ++i;

  // 4. Castling rights.
  int castling_chars = 0;
  while (i < n) {
    const char c = fen[i++];
    if (is_space(c)) break;
    // A dash counts as "no rights" only as the first character; after a letter it falls through to
    // the check below and is rejected. Text ending before this field also leaves no rights.
    if (c == '-' && castling_chars == 0) {
      while (i < n && is_space(fen[i])) ++i;
      break;
    }
    if (++castling_chars > 4) return E("Invalid FEN. Maximum of 4 castling rights can be specified.");
    const Color color = std::islower(static_cast<unsigned char>(c)) ? BLACK : WHITE;
    const char up = char(std::toupper(static_cast<unsigned char>(c)));
    if (up != 'K' && up != 'Q' && (up < 'A' || up > 'H'))
      return E(std::string("Invalid FEN. Expected castling rights. Got: ") + up);

    const Piece king = make_piece(color, KING), rook = make_piece(color, ROOK);
    Square rook_sq = NO_SQUARE;
    if (up == 'K' || up == 'Q') {
      const Square corner = relative_square(color, up == 'K' ? SQ_H1 : SQ_A1);
      const int step = up == 'K' ? -1 : 1;
      bool king_found = false;
      // Walks from the corner towards the king and keeps the first rook met, the outermost one.
      // Seven steps leave out the far corner, where a king would have no room for a rook beyond
      // it.
      for (int k = 0; k < 7; ++k) {
        const Square s = Square(corner + step * k);
        if (board_[s] == king) {
          king_found = true;
          break;
        }
        if (board_[s] == rook && rook_sq == NO_SQUARE) rook_sq = s;
      }
      // Without the king on this rank the rook found means nothing.
      if (!king_found) rook_sq = NO_SQUARE;
    } else {
      const Square s = relative_square(color, make_square(File(up - 'A'), RANK_1));
      const Square ksq = king_square(color);
      if (board_[s] == rook && relative_rank_of(color, ksq) == RANK_1 && file_of(ksq) != FILE_A &&
          file_of(ksq) != FILE_H)
        rook_sq = s;
    }
    // A well-formed letter that the board does not support is dropped silently instead of failing
    // the whole FEN.
    if (rook_sq != NO_SQUARE) set_castling_right(color, rook_sq);
  }

  // 5. En-passant square; kept only when a legal capture onto it exists.
  if (i < n) {
    const char fc = fen[i++];
    if (fc != '-') {
      if (i >= n) return E("Invalid FEN. Unexpected end of stream.");
      const char rc = fen[i++];
      const Color us = side_to_move_, them = opponent(us);
      if (fc < 'a' || fc > 'h' || rc != (us == WHITE ? '6' : '3'))
        return E("Invalid FEN. Invalid en-passant square.");
      const Square e = make_square(File(fc - 'a'), Rank(rc - '1'));
      // For White to move and e6 given, the pushed pawn must stand on e5 and its origin e7 must be
      // empty. If the board does not fit, the square is ignored and no error is raised.
      const Square pushed = Square(e - pawn_push(us));
      const Square origin = Square(e + pawn_push(us));
      if (empty(e) && empty(origin) && board_[pushed] == make_piece(them, PAWN)) {
        const Square ksq = king_square(us);
        // Pawn attacks are symmetric, so the enemy's pawn attacks from the target square give the
        // squares our capturers can stand on.
        for (Bitboard b = pawn_attacks(them, e) & pieces(us, PAWN); b;) {
          const Square capturer = pop_lsb(b);
          const Bitboard occupied = (pieces() ^ square_bb(capturer) ^ square_bb(pushed)) | square_bb(e);
          // Tests our king on the board as it would be after the capture, with both pawns gone
          // from their squares and the target filled. Masking with occupied drops the captured
          // pawn, which is still in the piece sets. One legal capturer is enough.
          if (!(attackers_to(ksq, occupied) & pieces_by_color(them) & occupied)) {
            si.ep_square = e;
            break;
          }
        }
      }
    }
  }

  // 6. Counters; missing numbers read as 0.
  long long rule50 = 0, move_number = 0;
  {
    std::istringstream counters(fen.substr(std::min(i, n)));
    counters >> std::skipws >> rule50 >> move_number;
  }
  if (rule50 < 0 || rule50 > MAX_FEN_RULE50) return E("Unsupported position. Rule50 counter out of range.");
  if (move_number > MAX_FEN_MOVE_NUMBER) return E("Unsupported position. Game ply out of range.");
  si.rule50 = int(rule50);

  // 7.
  chess960_ = chess960;
  // Move numbers below 1 count as 1; a number too large for the reader's
  // type reads as its lowest value, where 2 * (n - 1) would overflow.
  game_ply_ = int(2 * (std::max(move_number, 1LL) - 1) + (side_to_move_ == BLACK ? 1 : 0));

  // 8.
  compute_state();
  // The side that has just moved cannot have left its king attacked.
  if (attackers_to(king_square(opponent(side_to_move_))) & pieces_by_color(side_to_move_))
    return E("Unsupported position. King can be captured.");
  return std::nullopt;
}

std::string Position::fen() const {
  std::string out;
  for (int r = RANK_8; r >= RANK_1; --r) {
    int empties = 0;
    for (int f = FILE_A; f <= FILE_H; ++f) {
      const Piece pc = board_[make_square(File(f), Rank(r))];
      if (pc == NO_PIECE) {
        ++empties;
        continue;
      }
      if (empties) out += char('0' + empties);
      empties = 0;
      out += PIECE_CHARS[pc];
    }
    if (empties) out += char('0' + empties);
    if (r > RANK_1) out += '/';
  }
  out += side_to_move_ == WHITE ? " w " : " b ";

  // The order must match the letters of "KQkq" below, which are picked by the same index.
  static const CastlingRight order[4] = {WHITE_SHORT, WHITE_LONG, BLACK_SHORT, BLACK_LONG};
  bool any = false;
  for (int k = 0; k < 4; ++k) {
    const CastlingRight cr = order[k];
    if (!can_castle(cr)) continue;
    any = true;
    if (chess960_) {
      const char f = char('a' + file_of(castling_rook_square_[cr]));
      // Chess960 writes the rook's file instead, which stays unambiguous when the rook does not
      // start in a corner.
      out += cr & WHITE_CASTLING ? char(std::toupper(f)) : f;
    } else
      out += "KQkq"[k];
  }
  if (!any) out += '-';

  out += ep_square() == NO_SQUARE ? " - " : " " + square_name(ep_square()) + " ";
  // Moves played after a FEN at the reader's limits can push the counters past
  // them; write them capped so that every written FEN reads back (the rule50
  // cap is far past the fifty-move draw, so no result changes).
  const int move_number = 1 + (game_ply_ - (side_to_move_ == BLACK ? 1 : 0)) / 2;
  out += std::to_string(std::min(state_->rule50, MAX_FEN_RULE50)) + " " +
         std::to_string(std::min(move_number, MAX_FEN_MOVE_NUMBER));
  return out;
}

// Works on the FEN text: ranks are reversed, letter case is swapped and the result is parsed
// again.
std::optional<PositionSetError> Position::flip() {
  std::istringstream in(fen());
  std::string token, out;
  for (int r = RANK_8; r >= RANK_1; --r) {
    std::getline(in, token, r > RANK_1 ? '/' : ' ');
    // Each rank goes in front of the earlier ones, so rank 1 ends up first. The first one read
    // becomes the last and gets the blank that closes the field.
    out.insert(0, token + (out.empty() ? " " : "/"));
  }
  in >> token;
  // Written in upper case because the loop below swaps the case of everything so far, giving "b"
  // or "w".
  out += token == "w" ? "B " : "W ";
  in >> token;
  out += token + " ";
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    c = std::islower(u) ? char(std::toupper(u)) : char(std::tolower(u));
  }
  in >> token;
  // Added after the case swap so that the file letter stays lower case; only the rank is mirrored,
  // e3 becoming e6.
  if (token != "-") token[1] = token[1] == '3' ? '6' : '3';
  out += token;
  // The rest of the line still starts with its blank, so the counters need no separator.
  std::getline(in, token);
  out += token;
  // The text is complete by now, so the current state record can be overwritten.
  return set_from_fen(out, chess960_, *state_);
}

std::string Position::display() const {
  static const char* separator = "\n +---+---+---+---+---+---+---+---+\n";
  std::string out = separator;
  for (int r = RANK_8; r >= RANK_1; --r) {
    for (int f = FILE_A; f <= FILE_H; ++f) {
      out += " | ";
      out += PIECE_CHARS[board_[make_square(File(f), Rank(r))]];
    }
    out += " | ";
    out += char('1' + r);
    out += separator;
  }
  out += "   a   b   c   d   e   f   g   h\n";

  // Sixteen hex digits and the terminating null.
  char key[17];
  std::snprintf(key, sizeof key, "%016llX", static_cast<unsigned long long>(table_key()));
  // The key shown is the transposition table's, so it also varies with the fifty-move counter from
  // 14 on.
  out += "\nFen: " + fen() + "\nKey: " + key + "\nCheckers: ";
  for (Bitboard b = checkers(); b;) out += square_name(pop_lsb(b)) + " ";
  return out;
}

}  // namespace Tarnwick
