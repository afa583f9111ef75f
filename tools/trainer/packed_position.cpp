/*
 * Converts engine positions to the packed training form and back to a plain board, and lists the
 * network inputs active on it. pack() and the UnpackedBoard constructor walk the occupied squares
 * in the same ascending order, which is what ties each 4-bit code to its square. Row lists come
 * either from the unpacked board or straight from an engine position; the two routes have to
 * produce the same features, so a change to one needs the matching change in the other.
 */
#include "trainer/packed_position.h"

#include <cstring>

#include "core/bitboard.h"
#include "nnue/evaluate.h"
#include "nnue/features.h"
#include "trainer/float_network.h"

namespace Tarnwick::Training {

using namespace Eval::NNUE;

float eval_gain(const Position& pos) {
  return (1.0f + float(Eval::scaling_material(pos)) / float(Eval::MATERIAL_SCALING_DIVISOR)) *
         (1.0f - float(pos.rule50_count()) / float(Eval::RULE50_DAMPING_DIVISOR));
}

PackedPosition pack(const Position& pos, int score, int result) {
  PackedPosition p;
  // The piece codes are ORed in below, so the nibbles must start at zero.
  std::memset(&p, 0, sizeof p);
  p.occupied = pos.pieces();
  int k = 0;
  for (Bitboard b = p.occupied; b; ++k) {
    const Square s = pop_lsb(b);
    // Piece k goes to byte k / 2, even k in the low nibble: k = 5 lands in the high nibble of byte
    // 2. Sixteen bytes hold at most 32 pieces.
    p.pieces[k / 2] |= std::uint8_t(pos.piece_on(s) << (4 * (k % 2)));
  }
  // The score is narrowed without a check, so callers must pass one that fits 16 bits.
  p.score = std::int16_t(score);
  p.result = std::int8_t(result);
  p.flags = pos.side_to_move() == BLACK ? PackedPosition::BLACK_TO_MOVE : 0;
  // Computed now because the packed form does not store the fifty-move counter.
  p.eval_gain = eval_gain(pos);
  return p;
}

UnpackedBoard::UnpackedBoard(const PackedPosition& p) {
  std::memset(board, 0, sizeof board);
  std::memset(by_type, 0, sizeof by_type);
  std::memset(by_color, 0, sizeof by_color);
  side_to_move = p.side_to_move();
  int k = 0;
  for (Bitboard b = p.occupied; b; ++k) {
    const Square s = pop_lsb(b);
    const Piece pc = Piece((p.pieces[k / 2] >> (4 * (k % 2))) & 0xF);
    board[s] = pc;
    by_type[type_of(pc)] |= square_bb(s);
    by_color[color_of(pc)] |= square_bb(s);
  }
  // Index 0 doubles as the set of all pieces, which the feature functions use as the occupancy.
  by_type[ALL_PIECES] = p.occupied;
}

namespace {

// Which of the three piece-square tables the perspective uses (as feature_variant).
int variant(const UnpackedBoard& b, Color perspective) {
  if (b.pieces(opponent(perspective), QUEEN)) return 2;
  // Any queen still on the board here belongs to the perspective's own side, as the opponent's was
  // handled above.
  return (b.by_type[ROOK] | b.by_type[QUEEN]) ? 1 : 0;
}

}  // namespace

// Appends without clearing out, whereas active_rows() empties it first.
void append_active_rows(const UnpackedBoard& b, Color perspective, std::vector<std::uint32_t>& out) {
  const Square ksq = b.king_square(perspective);
  const Bitboard occupied = b.by_type[ALL_PIECES];
  const int psq_base = variant(b, perspective) * PSQ_FEATURES;
  for (Bitboard x = occupied; x;) {
    const Square s = pop_lsb(x);
    out.push_back(std::uint32_t(psq_base + psq_index(perspective, ksq, b.board[s], s)));
  }
  // Threats, as for_each_active_threat.
  for (Color c : {WHITE, BLACK})
    for (PieceType pt = PAWN; pt <= QUEEN; ++pt) {
      const Piece a = make_piece(c, pt);
      for (Bitboard attackers = b.pieces(c, pt); attackers;) {
        const Square from = pop_lsb(attackers);
        // Only occupied targets count, and they include pieces of the attacker's own colour, so
        // defended pieces yield rows too.
        Bitboard targets = (pt == PAWN ? pawn_attacks(c, from) : attacks_by_type(pt, from, occupied)) & occupied;
        while (targets) {
          const Square to = pop_lsb(targets);
          const Piece v = b.board[to];
          if (!threat_admitted(pt, type_of(v))) continue;
          // Some admitted pairs still have no index of their own for this perspective and are
          // skipped.
          const int index = threat_index(perspective, ksq, a, from, v, to);
          if (index != NO_FEATURE) out.push_back(std::uint32_t(THREAT_ROW_BASE + index));
        }
      }
    }
  // Pawn pairs, as for_each_pawn_pair.
  const Bitboard pawns = b.by_type[PAWN];
  for (Bitboard x = pawns; x;) {
    const Square s1 = pop_lsb(x);
    // The mask removes s1 and all lower squares, so each pair is listed once with s1 below s2. For
    // s1 = 12 it clears bits 0 to 12; for s1 = 63 the shift gives 0 and the mask clears
    // everything.
    for (Bitboard partners = pawns & adjacent_files_with(s1) & ~((square_bb(s1) << 1) - 1); partners;) {
      const Square s2 = pop_lsb(partners);
      out.push_back(
          std::uint32_t(THREAT_ROW_BASE + pawn_pair_index(perspective, ksq, b.board[s1], s1, b.board[s2], s2)));
    }
  }
}

void active_rows(const Position& pos, Color perspective, std::vector<std::uint32_t>& out) {
  out.clear();
  const Square ksq = pos.king_square(perspective);
  const int psq_base = feature_variant(pos, perspective) * PSQ_FEATURES;
  for (Bitboard b = pos.pieces(); b;) {
    const Square s = pop_lsb(b);
    out.push_back(std::uint32_t(psq_base + psq_index(perspective, ksq, pos.piece_on(s), s)));
  }
  auto add_threat_row = [&](int index) { out.push_back(std::uint32_t(THREAT_ROW_BASE + index)); };
  for_each_active_threat(pos, perspective, add_threat_row);
  for_each_pawn_pair(pos, perspective, add_threat_row);
}

int bucket_of(const UnpackedBoard& b) {
  const int n = popcount(b.by_type[ALL_PIECES]);
  const Color us = b.side_to_move;
  // Groups of four piece counts, each split by who has a queen. Nine pieces with only the mover's
  // queen give 8 + 2 = 10; 32 pieces with both queens give 28 + 3 = 31.
  return ((n - 1) / 4) * 4 + 2 * bool(b.pieces(us, QUEEN)) + bool(b.pieces(opponent(us), QUEEN));
}

std::string board_fen(const PackedPosition& p) {
  const UnpackedBoard b(p);
  // Indexed by piece code: 1 to 6 are White's pieces and 9 to 14 Black's.
  static const char* LETTERS = " PNBRQK  pnbrqk";
  std::string fen;
  for (int rank = 7; rank >= 0; --rank) {
    int empty = 0;
    for (int file = 0; file < 8; ++file) {
      const Piece pc = b.board[8 * rank + file];
      if (pc == NO_PIECE) {
        ++empty;
        continue;
      }
      if (empty) fen += char('0' + empty);
      empty = 0;
      fen += LETTERS[pc];
    }
    // Writes out a run of empty squares that reaches the edge of the board.
    if (empty) fen += char('0' + empty);
    if (rank) fen += '/';
  }
  fen += b.side_to_move == WHITE ? " w - - 0 1" : " b - - 0 1";
  return fen;
}

}  // namespace Tarnwick::Training
