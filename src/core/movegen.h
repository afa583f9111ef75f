// Legal move generation. Pins, checks and king safety are resolved while
// generating, so callers never filter the output. Each generator writes bare
// move words into the caller's buffer and returns the end of what it wrote.
#pragma once

#include <cstdint>

#include "core/position.h"
#include "core/types.h"

namespace Tarnwick {

constexpr int MAX_MOVES = 256;

// Not in check: legal captures, capturing promotions, queen promotions by a
// push, en passant.
Move* generate_captures(const Position& pos, Move* list);
// Not in check: legal non-captures, under-promotions by a push, castling.
Move* generate_quiets(const Position& pos, Move* list);
// In check: all legal moves.
Move* generate_evasions(const Position& pos, Move* list);
// Evasions when in check, else captures followed by quiets.
Move* generate_legal(const Position& pos, Move* list);

// The number of legal moves, generate_legal's count without writing them.
int count_legal(const Position& pos);

// A buffer large enough for any legal position. Constructed from a position
// it holds that position's legal moves in generation order.
struct MoveList {
  MoveList() : last(moves) {}
  explicit MoveList(const Position& pos) : last(generate_legal(pos, moves)) {}

  const Move* begin() const { return moves; }
  const Move* end() const { return last; }
  std::size_t size() const { return std::size_t(last - moves); }
  bool empty() const { return last == moves; }
  bool contains(Move m) const {
    for (const Move* p = moves; p != last; ++p)
      if (*p == m) return true;
    return false;
  }

  Move moves[MAX_MOVES];
  Move* last;
};

// Move path counting. perft_count needs depth >= 2 and counts the last ply by
// generating; the position is restored on return.
std::uint64_t perft_count(Position& pos, int depth);

// Root of a perft run on pos: for every legal move in generation order,
// report(move, count) is called with its subtree count (1 when depth <= 1).
// Returns the total.
template <typename Report>
std::uint64_t perft_root(Position& pos, int depth, Report&& report) {
  StateInfo st;
  std::uint64_t total = 0;
  for (Move m : MoveList(pos)) {
    std::uint64_t n = 1;
    if (depth > 1) {
      pos.do_move(m, st);
      n = depth == 2 ? std::uint64_t(count_legal(pos)) : perft_count(pos, depth - 1);
      pos.undo_move(m);
    }
    report(m, n);
    total += n;
  }
  return total;
}

}  // namespace Tarnwick
