// Fixed-node searches through the engine facade, for tools that drive the
// engine as a library (self-play, opening checks, matches). One Engine runs
// one search at a time; tools that play several games at once use one Engine
// per game thread (the network copy is shared between them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"
#include "uci/engine.h"

namespace Tarnwick {

struct SearchResult {
  Move best = MOVE_NONE;  // MOVE_NONE when the position has no legal move
  Value score = 0;        // side to move's view, as the final search report shows it
  std::uint64_t nodes = 0;
};

// Settings of an engine that serves one game thread: one search thread, a
// small hash table, optionally another network. Exits the process (after a
// message on standard error) when the network cannot be loaded.
void configure_engine(Engine& engine, int hash_mb, const std::string& network_file);

// New game: empties the hash table and every history table, so that a game
// depends only on its own moves.
void clear_for_new_game(Engine& engine, int hash_mb);

// How many nodes one search may spend. A hard budget ends the search
// wherever it is reached, inside an iteration. A soft budget ends it at the
// first iteration boundary after `soft` nodes, so that the score comes from a
// finished iteration; `hard` then caps a runaway iteration.
struct NodeBudget {
  std::uint64_t soft = 0;  // 0: no soft budget
  std::uint64_t hard = 0;

  static NodeBudget hard_only(std::uint64_t nodes) { return {0, nodes}; }
  // The cap of a soft budget: iterations grow by a factor of about two, so
  // an iteration that runs over this many times the budget is exceptional.
  static constexpr std::uint64_t SOFT_CAP_FACTOR = 10;
  static NodeBudget soft_only(std::uint64_t nodes) { return {nodes, nodes * SOFT_CAP_FACTOR}; }
};

// Searches the position reached from `fen` by `moves` (the game history is
// kept for repetitions) within the node budget and waits for the result.
SearchResult search_nodes(Engine& engine, const std::string& fen, bool chess960, const std::vector<Move>& moves,
                          NodeBudget budget);

}  // namespace Tarnwick
