// The win-rate model: how an internal value translates into the share of
// games the side to move wins, fitted on the engine's own games. It fixes the
// centipawn scale (100 centipawns = the value at which the side to move wins
// half of its games) for everything that prints a value: the search's output
// and the evaluation report alike.
#pragma once

#include <cstdint>
#include <string>

#include "core/types.h"

namespace Tarnwick {

class Position;

// Material count used by the model: pawns + 3 * minors + 5 * rooks + 9 * queens
// of both colours.
int win_rate_material(const Position& pos);

// The material range of the model (counts beyond it are clamped to it) and
// the material its cubics are normalised to. The start position has 78.
constexpr int WIN_RATE_MATERIAL_MIN = 17, WIN_RATE_MATERIAL_MAX = 78;
constexpr int WIN_RATE_MATERIAL_REFERENCE = 58;

struct WinRateParams {
  double a;  // value at which the side to move wins half of the games
  double b;  // spread
};
WinRateParams win_rate_params(int material);

std::int32_t to_centipawns(Value v, const Position& pos);
std::int32_t to_centipawns(Value v, int material);

// Expected wins per mille for the side to move, 0..1000.
std::int32_t win_per_mille(Value v, const Position& pos);
std::int32_t win_per_mille(Value v, int material);

// "W D L" per mille from the side to move's view.
std::string wdl_text(Value v, const Position& pos);
std::string wdl_text(Value v, int material);

}  // namespace Tarnwick
