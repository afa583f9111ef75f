// Basic vocabulary of the engine: colours, squares, pieces, the 16-bit move
// word, the score scale with its reserved values and piece values.
#pragma once

#include <cstdint>
#include <string>

namespace Tarnwick {

using Color = std::uint8_t;
using Square = std::uint8_t;
using File = std::uint8_t;
using Rank = std::uint8_t;
using PieceType = std::uint8_t;
using Piece = std::uint8_t;
using Bitboard = std::uint64_t;
using Key = std::uint64_t;
using Value = std::int32_t;
using Depth = std::int32_t;
using CastlingRight = std::uint8_t;

constexpr Color WHITE = 0;
constexpr Color BLACK = 1;
constexpr Color COLOR_NB = 2;

// Squares count along the ranks from a1, so a square is 8 * rank + file: e1 is 4, h8 is 63.
constexpr Square SQ_A1 = 0, SQ_B1 = 1, SQ_C1 = 2, SQ_D1 = 3, SQ_E1 = 4, SQ_F1 = 5, SQ_G1 = 6, SQ_H1 = 7;
constexpr Square SQ_A8 = 56, SQ_H8 = 63;
// One past h8, so it must be tested for before it indexes a 64-entry table or reaches square_bb,
// where a shift by 64 is undefined.
constexpr Square NO_SQUARE = 64;
constexpr int SQUARE_NB = 64;

constexpr File FILE_A = 0, FILE_B = 1, FILE_C = 2, FILE_D = 3, FILE_E = 4, FILE_F = 5, FILE_G = 6, FILE_H = 7;
constexpr Rank RANK_1 = 0, RANK_2 = 1, RANK_3 = 2, RANK_4 = 3, RANK_5 = 4, RANK_6 = 5, RANK_7 = 6, RANK_8 = 7;

constexpr PieceType NO_PIECE_TYPE = 0, PAWN = 1, KNIGHT = 2, BISHOP = 3, ROOK = 4, QUEEN = 5, KING = 6;
constexpr PieceType ALL_PIECES = 0;  // index 0 of per-type tables: every piece
constexpr int PIECE_TYPE_NB = 8;

constexpr Piece NO_PIECE = 0;
// A code is colour * 8 + type, which puts each black piece 8 above its white twin: B_KNIGHT = 8 +
// 2 = 10.
constexpr Piece W_PAWN = 1, W_KNIGHT = 2, W_BISHOP = 3, W_ROOK = 4, W_QUEEN = 5, W_KING = 6;
constexpr Piece B_PAWN = 9, B_KNIGHT = 10, B_BISHOP = 11, B_ROOK = 12, B_QUEEN = 13, B_KING = 14;
constexpr int PIECE_NB = 16;

// The twelve real pieces in the order every piece loop uses.
constexpr Piece ALL_REAL_PIECES[12] = {W_PAWN, W_KNIGHT, W_BISHOP, W_ROOK, W_QUEEN, W_KING,
                                       B_PAWN, B_KNIGHT, B_BISHOP, B_ROOK, B_QUEEN, B_KING};

// Letter of each piece code; index 0, 7 and 8 are blanks.
constexpr const char* PIECE_CHARS = " PNBRQK  pnbrqk";

constexpr CastlingRight NO_CASTLING = 0;
// One bit per right, so a set of rights is their OR and fits an index below 16: WHITE_CASTLING = 1
// | 2 = 3.
constexpr CastlingRight WHITE_SHORT = 1, WHITE_LONG = 2, BLACK_SHORT = 4, BLACK_LONG = 8;
constexpr CastlingRight WHITE_CASTLING = 3, BLACK_CASTLING = 12, ANY_CASTLING = 15;
constexpr int CASTLING_RIGHT_NB = 16;

// Score scale.
constexpr Value SCORE_ZERO = 0;
constexpr Value SCORE_DRAW = 0;
constexpr Value SCORE_MATE = 32000;
constexpr Value SCORE_INFINITE = 32001;
// Lies outside -SCORE_INFINITE..SCORE_INFINITE, so it cannot be mistaken for a search bound.
constexpr Value SCORE_NONE = 32002;
// The bounds below are derived from this. Changing it breaks the static_assert until its numbers
// are updated too.
constexpr int PLY_MAX = 246;
// The mate that is furthest off still reaches this bound: mate_in(246) = 32000 - 246 = 31754. The
// tablebase range starts one below, so the two never overlap.
constexpr Value SCORE_MATE_BOUND = SCORE_MATE - PLY_MAX;   // 31754
constexpr Value SCORE_TB_WIN = SCORE_MATE_BOUND - 1;        // 31753
constexpr Value SCORE_TB_BOUND = SCORE_TB_WIN - PLY_MAX;    // 31507

static_assert(SCORE_MATE_BOUND == 31754 && SCORE_TB_WIN == 31753 && SCORE_TB_BOUND == 31507);

constexpr Value PAWN_VALUE = 208, KNIGHT_VALUE = 781, BISHOP_VALUE = 825, ROOK_VALUE = 1276,
                QUEEN_VALUE = 2538;

// Indexed by Piece; both colours alike.
constexpr Value piece_value[PIECE_NB] = {0, PAWN_VALUE, KNIGHT_VALUE, BISHOP_VALUE, ROOK_VALUE, QUEEN_VALUE, 0, 0,
                                         0, PAWN_VALUE, KNIGHT_VALUE, BISHOP_VALUE, ROOK_VALUE, QUEEN_VALUE, 0, 0};

// A nearer mate scores higher: mate_in(3) = 31997 beats mate_in(5) = 31995. For the side being
// mated a later mate is better: mated_in(4) = -31996 is above mated_in(2) = -31998.
constexpr Value mate_in(int ply) { return SCORE_MATE - ply; }
constexpr Value mated_in(int ply) { return -SCORE_MATE + ply; }

// --- Square, piece and colour helpers ---------------------------------------

constexpr Color opponent(Color c) { return Color(c ^ 1); }
constexpr Square make_square(File f, Rank r) { return Square(r * 8 + f); }
constexpr File file_of(Square s) { return File(s & 7); }
constexpr Rank rank_of(Square s) { return Rank(s >> 3); }
constexpr Rank relative_rank(Color c, Rank r) { return Rank(c == WHITE ? r : 7 - r); }
constexpr Rank relative_rank_of(Color c, Square s) { return relative_rank(c, rank_of(s)); }
// XOR with 56 flips the three rank bits and keeps the file: e1 (4) becomes e8 (60) for Black.
constexpr Square relative_square(Color c, Square s) { return Square(c == WHITE ? s : s ^ 56); }

constexpr Piece make_piece(Color c, PieceType pt) { return Piece(c * 8 + pt); }
// The low three bits hold the type: B_QUEEN is 13, and 13 & 7 = 5.
constexpr PieceType type_of(Piece p) { return PieceType(p & 7); }
// NO_PIECE also yields WHITE here, so check for an empty square before asking for the colour.
constexpr Color color_of(Piece p) { return Color(p >> 3); }
constexpr Bitboard square_bb(Square s) { return Bitboard(1) << s; }

// Pawn push direction of a colour.
constexpr int pawn_push(Color c) { return c == WHITE ? 8 : -8; }

// Square 28 has file 4 and rank 3 and gives "e4". Needs a real square, as NO_SQUARE would come out
// as "a9".
inline std::string square_name(Square s) {
  return std::string{char('a' + file_of(s)), char('1' + rank_of(s))};
}

// --- Move ---------------------------------------------------------------------

using MoveKind = std::uint16_t;
// The kinds are stored already shifted to bits 14-15, so make() can add them and kind() can mask
// them without shifting.
constexpr MoveKind NORMAL = 0;
constexpr MoveKind PROMOTION = 1 << 14;
constexpr MoveKind EN_PASSANT = 2 << 14;
constexpr MoveKind CASTLING = 3 << 14;

// 16-bit move word: bits 0-5 destination, 6-11 origin, 12-13 promotion type - 2,
// 14-15 kind. Castling is encoded as the king capturing its own rook.
class Move {
 public:
  Move() = default;
  constexpr explicit Move(std::uint16_t d) : data(d) {}
  // Leaves the kind NORMAL and the promotion bits zero: e2 (12) to e4 (28) is 12 * 64 + 28 = 796.
  constexpr Move(Square from, Square to) : data(std::uint16_t((from << 6) + to)) {}

  // promo must lie in KNIGHT..QUEEN to fit two bits. The default leaves those bits zero, so other
  // kinds have one word per move. Promoting a7 (48) to a queen on a8 (56) gives 16384 + 12288 +
  // 3072 + 56 = 31800.
  template <MoveKind K>
  static constexpr Move make(Square from, Square to, PieceType promo = KNIGHT) {
    return Move(std::uint16_t(K + ((promo - KNIGHT) << 12) + (from << 6) + to));
  }

  constexpr Square from_sq() const { return Square((data >> 6) & 0x3F); }
  constexpr Square to_sq() const { return Square(data & 0x3F); }
  constexpr MoveKind kind() const { return MoveKind(data & (3 << 14)); }
  // Meaningful for PROMOTION only; a word of another kind built with the default reads as KNIGHT.
  constexpr PieceType promotion_type() const { return PieceType(((data >> 12) & 3) + KNIGHT); }
  constexpr std::uint16_t raw() const { return data; }

  // True for every word other than MOVE_NONE and MOVE_NULL.
  constexpr bool is_ok() const { return data != 0 && data != 65; }

  static constexpr Move none() { return Move(std::uint16_t(0)); }
  // 65 is 1 * 64 + 1, b1 to b1. Origin equals destination, so it cannot clash with a real move.
  static constexpr Move null() { return Move(std::uint16_t(65)); }

  constexpr bool operator==(const Move& m) const { return data == m.data; }
  constexpr bool operator!=(const Move& m) const { return data != m.data; }
  // The null move converts to true; use is_ok() to rule out both reserved words.
  constexpr explicit operator bool() const { return data != 0; }

 private:
  std::uint16_t data = 0;
};

constexpr Move MOVE_NONE = Move(std::uint16_t(0));
constexpr Move MOVE_NULL = Move(std::uint16_t(65));

}  // namespace Tarnwick
