// Varied, reproducible openings for self-play, matches and distributed data
// generation: a few random legal plies from the standard start position or,
// for a share of the games, from a random Chess960 start position, or from a
// random position of an opening book. Openings whose result a short
// search already considers clear can be dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/random.h"
#include "core/types.h"

namespace Tarnwick {

class Engine;

struct Opening {
  std::string fen;  // as the engine's FEN writer prints it
  bool chess960 = false;
};

struct OpeningSettings {
  int plies = 8;             // random plies played from the start position...
  int plies_spread = 2;      // ...plus or minus up to this many
  int chess960_percent = 0;  // share of openings from Chess960 starts
  std::uint64_t check_nodes = 2000;  // node budget of the balance check
  Value max_score = 500;     // balance check: |score| above this drops the opening
  // Start positions to play the random plies from instead of the standard or
  // Chess960 starts (chess960_percent is then unused).
  std::vector<Opening> book;
};

// FEN of Chess960 start position number `index` (0..959, the usual numbering
// in which 518 is the standard position), with Shredder castling letters.
std::string chess960_start_fen(int index);

// Draws openings from a seeded generator: the same seed gives the same
// sequence. Every opening has a legal move and is not a draw by rule.
class OpeningGenerator {
 public:
  OpeningGenerator(const OpeningSettings& settings, std::uint64_t seed);

  Opening next();

 private:
  std::uint64_t below(std::uint64_t n) { return rng.next() % n; }

  OpeningSettings settings;
  Xorshift64Star rng;
};

// True when a search of check_nodes nodes scores the opening within
// +-max_score. The engine must be idle; its search state is changed.
bool is_balanced(Engine& engine, const Opening& opening, const OpeningSettings& settings);

// The next opening of the generator that passes the balance check.
Opening next_balanced_opening(OpeningGenerator& generator, Engine& engine, const OpeningSettings& settings);

}  // namespace Tarnwick
