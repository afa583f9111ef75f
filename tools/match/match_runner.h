// Runs a match of paired games between two engine set-ups on several
// concurrent game slots, each slot owning one process of either side.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "uci_match/game.h"
#include "uci_match/match_stats.h"

namespace Tarnwick::UciMatch {

struct Player {
  std::string label;   // for messages: "first", "second"
  std::string engine;  // path of the executable
  std::vector<std::pair<std::string, std::string>> options;  // sent after "uci", in order
};

struct MatchConfig {
  Player players[2];
  GameSettings game;
  int concurrency = 1;
  std::int64_t max_pairs = 500;
  std::optional<SprtBounds> sprt;  // stop as soon as the test is decided
  // Opening of pair k (both games of a pair start from it).
  std::function<Opening(std::int64_t)> opening;
  bool show_games = false;
  std::string pgn_file;  // every complete game is appended to it when set
  double progress_seconds = 2.0;  // at most one progress line per this many seconds
};

struct MatchTally {
  GameCounts games;  // from the first player's view, complete pairs only
  PairCounts pairs;
  std::int64_t illegal_moves = 0, illegal_ponder_moves = 0, time_losses = 0;
  std::int64_t white_wins = 0, black_wins = 0;
  std::optional<SprtDecision> sprt_decision;
  std::string fatal;  // non-empty when an engine failed (crash, hang, no start)
};

// Plays until max_pairs pairs are complete, the SPRT is decided or an engine
// fails. Prints progress lines (and games when asked) to standard output.
MatchTally run_match(const MatchConfig& config);

// The summary lines of the tally (counts, Elo, SPRT), each ending in '\n'.
std::string format_summary(const MatchTally& t, const std::optional<SprtBounds>& sprt);

}  // namespace Tarnwick::UciMatch
