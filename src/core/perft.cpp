// Move path counting; the last ply is counted, never made.
#include "core/movegen.h"

namespace Tarnwick {

std::uint64_t perft_count(Position& pos, int depth) {
  StateInfo st;
  std::uint64_t nodes = 0;
  Move moves[MAX_MOVES];
  Move* const end = generate_legal(pos, moves);
  for (Move* m = moves; m != end; ++m) {
    pos.do_move(*m, st);
    if (depth == 2)
      nodes += std::uint64_t(count_legal(pos));
    else
      nodes += perft_count(pos, depth - 1);
    pos.undo_move(*m);
  }
  return nodes;
}

}  // namespace Tarnwick
