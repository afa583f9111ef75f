// Zobrist hash keys and the cuckoo tables of reversible moves.
#include <utility>

#include "core/bitboard.h"
#include "core/position.h"
#include "core/random.h"

namespace Tarnwick {

Key piece_square_keys[PIECE_NB][SQUARE_NB];
Key en_passant_keys[8];
Key castling_keys[CASTLING_RIGHT_NB];
Key side_key;
Key no_pawns_key;

Key cuckoo_keys[8192];
Move cuckoo_moves[8192];

namespace {

void init_zobrist() {
  Xorshift64Star rng(1070372);
  for (Piece pc : ALL_REAL_PIECES)
    for (int s = 0; s < SQUARE_NB; ++s) piece_square_keys[pc][s] = rng.next();
  // A pawn never stands on its last rank: a promoting pawn's arrival there
  // contributes nothing to the keys.
  for (int f = 0; f < 8; ++f) {
    piece_square_keys[W_PAWN][make_square(File(f), RANK_8)] = 0;
    piece_square_keys[B_PAWN][make_square(File(f), RANK_1)] = 0;
  }
  for (Key& k : en_passant_keys) k = rng.next();
  for (Key& k : castling_keys) k = rng.next();
  side_key = rng.next();
  no_pawns_key = rng.next();
}

// One entry per reversible move of a non-pawn piece between two squares,
// found by the key difference the move makes (side to move included).
void init_cuckoo() {
  for (int i = 0; i < 8192; ++i) {
    cuckoo_keys[i] = 0;
    cuckoo_moves[i] = MOVE_NONE;
  }
  for (Piece pc : ALL_REAL_PIECES) {
    if (type_of(pc) == PAWN) continue;
    for (Square s1 = 0; s1 < 64; ++s1)
      for (Square s2 = s1 + 1; s2 < 64; ++s2) {
        if (!(empty_board_attacks[type_of(pc)][s1] & square_bb(s2))) continue;
        Key key = piece_square_keys[pc][s1] ^ piece_square_keys[pc][s2] ^ side_key;
        Move move(s1, s2);
        int i = cuckoo_h1(key);
        while (true) {
          std::swap(cuckoo_keys[i], key);
          std::swap(cuckoo_moves[i], move);
          if (move == MOVE_NONE) break;
          i = (i == cuckoo_h1(key)) ? cuckoo_h2(key) : cuckoo_h1(key);
        }
      }
  }
}

}  // namespace

void Position::init() {
  init_zobrist();
  init_cuckoo();
}

}  // namespace Tarnwick
