// Counts of what a data file (or a generator run) holds: games by result and
// by how they ended, moves, training positions, and the processor time spent.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "training/game_end.h"
#include "training/game_records.h"

namespace Tarnwick::Training {

struct GameStatistics {
  std::uint64_t games = 0;
  std::uint64_t moves = 0;      // entries written, training positions or not
  std::uint64_t positions = 0;  // training positions
  std::array<std::uint64_t, 3> results{};  // indexed by White's result + 1: Black wins, draws, White wins
  std::array<std::uint64_t, GAME_END_KINDS> endings{};

  void add(const GameRecord& game);
  GameStatistics& operator+=(const GameStatistics& other);
  friend bool operator==(const GameStatistics&, const GameStatistics&) = default;

  // A few lines for people: games with their results and endings (each share
  // of the games), average length, positions per game, and positions per
  // processor-second when `cpu_seconds` is positive.
  std::string report(double cpu_seconds) const;
};

// The recorded ending, or for games of older files the ending by rule that
// replaying the moves shows (Unrecorded when the game was adjudicated).
GameEnd recorded_or_replayed_end(const GameRecord& game);

}  // namespace Tarnwick::Training
