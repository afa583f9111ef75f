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

namespace Tarnwick::Training {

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

// Searches the position reached from `fen` by `moves` (the game history is
// kept for repetitions) with the given node budget and waits for the result.
SearchResult search_nodes(Engine& engine, const std::string& fen, bool chess960, const std::vector<Move>& moves,
                          std::uint64_t nodes);

}  // namespace Tarnwick::Training
