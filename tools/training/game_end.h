// How a self-play game ended. Stored in bits 1-4 of a game block's flags
// byte; files written before it was recorded read as GameEnd::Unrecorded.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace Tarnwick::Training {

enum class GameEnd : std::uint8_t {
  Unrecorded,
  Checkmate,
  Stalemate,
  Repetition,
  FiftyMoves,
  NoMatingMaterial,
  WinAdjudication,
  DrawAdjudication,
  Tablebase,
  PlyLimit,
};
constexpr int GAME_END_KINDS = 10;

constexpr std::array<std::string_view, GAME_END_KINDS> GAME_END_NAMES = {
  "not recorded", "checkmate", "stalemate", "repetition", "fifty moves", "no mating material",
  "win adjudication", "draw adjudication", "tablebase", "ply limit"};

constexpr std::string_view game_end_name(GameEnd end) { return GAME_END_NAMES[std::size_t(end)]; }

// A finished game: the result from White's point of view (+1, 0, -1) and why.
struct GameVerdict {
  int result = 0;
  GameEnd end = GameEnd::Unrecorded;

  friend bool operator==(const GameVerdict&, const GameVerdict&) = default;
};

}  // namespace Tarnwick::Training
