// The static evaluation used by the search, and the "eval" report.
#pragma once

#include <string>

#include "core/position.h"
#include "nnue/accumulator.h"
#include "nnue/network.h"

namespace Tarnwick::Eval {

// The network score blended with material, the search's optimism for the
// side to move, scaled by the material on the board, damped by the
// fifty-move counter and kept below the tablebase range.
int evaluate(const NNUE::Network& network, const Position& pos, NNUE::AccumulatorStack& stack,
             NNUE::RefreshCache& cache, int optimism);

// The blending steps of evaluate applied to a given network score.
int blend_network_score(int nnue, const Position& pos, int optimism);

// The last blending steps scale the score up by the material on the board,
// v * (1 + scaling_material / MATERIAL_SCALING_DIVISOR), and damp it by the
// fifty-move counter, v * (1 - rule50 / RULE50_DAMPING_DIVISOR).
constexpr int MATERIAL_SCALING_DIVISOR = 90649;
constexpr int RULE50_DAMPING_DIVISOR = 189;
inline int scaling_material(const Position& pos) {
  return 521 * (pos.count(WHITE, PAWN) + pos.count(BLACK, PAWN)) + pos.non_pawn_material();
}

// The evaluation report of pos (rebuilt from its FEN in a private position),
// starting with a line end; the caller verifies the network first.
std::string trace(const Position& pos, bool chess960, const NNUE::Network& network);

}  // namespace Tarnwick::Eval
