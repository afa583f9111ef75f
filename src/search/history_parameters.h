// The tuned numbers of the statistics' learning (history_update.cpp), one
// group per update. Weights are fractions over the stated power of two: a
// weight of 1024 (or 128) passes the bonus on unchanged.
// TUNABLE constants become UCI options in a tuning build (search/tunable.h);
// the plain constexpr ones fix units, sizes or rules.
#pragma once

#include "search/tunable.h"

namespace Tarnwick::HistoryParameters {

// --- A quiet move's tables (weights /1024) -----------------------------------------
TUNABLE(int, EARLY_PLY_WEIGHT, 712);
TUNABLE(int, CONTINUATION_WEIGHT, 750);
// Penalties reach the pawn history weaker than rewards; "penalty" means a
// bonus at or below PAWN_PENALTY_FROM.
TUNABLE(int, PAWN_PENALTY_FROM, -4);
TUNABLE(int, PAWN_PENALTY_WEIGHT, 459);
TUNABLE(int, PAWN_REWARD_WEIGHT, 1104);

// --- Continuation histories ------------------------------------------------------------
struct ContinuationLink {
  int plies_back, weight;  // weight: with the agreement scale, /65536
};
constexpr ContinuationLink CONTINUATION_LINKS[] = {{1, 520}, {2, 390}, {3, 145}, {4, 251}, {6, 209}};
// In check only the links this close are updated.
constexpr int CONTINUATION_IN_CHECK_MAX_PLIES = 2;
// Scale by how many of the entries met so far already favour the move.
constexpr int CONTINUATION_AGREEMENT_SCALE[] = {94, 103, 110, 106, 119, 126};
TUNABLE(int, CONTINUATION_PREVIOUS_MOVE_OFFSET, 73);

// --- After the best move of a node is known ----------------------------------------------
// bonus = min(SLOPE x depth + OFFSET, MAX)
TUNABLE(int, BONUS_DEPTH_SLOPE, 968);
TUNABLE(int, BONUS_DEPTH_OFFSET, -235);
TUNABLE(int, BONUS_MAX, 2244);
TUNABLE(int, QUIET_BONUS_TT_MOVE, 364);
TUNABLE(int, QUIET_BONUS_DEPTH_SLOPE, 133);
TUNABLE(int, QUIET_BONUS_DEPTH_OFFSET, -81);
TUNABLE(int, QUIET_BONUS_DEPTH_MAX, 1487);
TUNABLE(int, QUIET_BONUS_STAT_SCORE_DIVISOR, 28);
constexpr int QUIET_BONUS_MOVES_TRIED_SHIFT = 8;  // at non-PV nodes, grows by moves tried / 256
TUNABLE(int, BEST_CAPTURE_WEIGHT, 1427);         // /1024
TUNABLE(int, BEST_QUIET_WEIGHT, 899);
TUNABLE(int, QUIET_MALUS_WEIGHT, 1159);
TUNABLE(int, QUIET_MALUS_DECAY, 921);  // each further quiet move tried: /1024 of the one before
TUNABLE(int, REFUTED_PREVIOUS_MOVE_WEIGHT, -713);
TUNABLE(int, CAPTURE_MALUS_WEIGHT, -1489);

// --- Correction of the static evaluation ---------------------------------------------------
// The weighted sum of the entries is in 1/131072 internal units (search/parameters.h).
TUNABLE(int, PAWN_CORRECTION_WEIGHT, 13806);
TUNABLE(int, MINOR_CORRECTION_WEIGHT, 9512);
TUNABLE(int, NON_PAWN_CORRECTION_WEIGHT, 11615);
TUNABLE(int, CONTINUATION_CORRECTION_WEIGHT, 7885);  // two and four plies back
TUNABLE(int, CONTINUATION_CORRECTION_WEIGHT_6, 6307);
TUNABLE(int, CONTINUATION_CORRECTION_NO_MOVE, 80695);  // after a null move or at the root
// How a correction bonus reaches each table (/128).
TUNABLE(int, MINOR_CORRECTION_BONUS, 150);
TUNABLE(int, NON_PAWN_CORRECTION_BONUS, 186);
TUNABLE(int, CONTINUATION_CORRECTION_BONUS_2, 130);
TUNABLE(int, CONTINUATION_CORRECTION_BONUS_4, 70);
TUNABLE(int, CONTINUATION_CORRECTION_BONUS_6, 35);

}  // namespace Tarnwick::HistoryParameters
