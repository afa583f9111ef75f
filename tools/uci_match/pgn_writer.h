// Games as PGN, in the form match runners write them (moves in SAN, each with
// a "{score/depth time}" comment), so that our matches can be read by any
// chess program and converted to training data like anybody else's.
#pragma once

#include <string>

#include "uci/openings.h"
#include "uci_match/game.h"

namespace Tarnwick::UciMatch {

struct PgnTags {
  std::string event = "Velmora match";
  std::string white, black;
  int round = 1;
};

// The game's PGN text: the seven standard tags, FEN/SetUp for the opening (and
// Variant for Chess960), Termination, the moves and the result, followed by an
// empty line. Games without a result (a crash or an abort) get "*".
std::string game_pgn(const Opening& opening, const GameRecord& game, const PgnTags& tags);

}  // namespace Tarnwick::UciMatch
