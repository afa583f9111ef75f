// Choice of the thread whose result is played after a multi-threaded search:
// decisive exact scores win outright, otherwise the threads vote for their
// best move with weights growing with their score.
#pragma once

#include <cstddef>
#include <vector>

#include "search/root_move.h"

namespace Tarnwick::Search {

// `best_root_moves[i]` is root move 0 of thread i, in pool order. Returns the
// index of the chosen thread.
std::size_t vote_best_thread(const std::vector<const RootMove*>& best_root_moves);

}  // namespace Tarnwick::Search
