// The tuned numbers of time management, one group per decision, in the order
// timeman.cpp applies them. Times are in milliseconds (in nodes when the
// clock counts nodes).
// TUNABLE constants become UCI options in a tuning build (search/tunable.h);
// the plain constexpr ones fix units, sizes or rules.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "search/tunable.h"

namespace Tarnwick::TimeParameters {

// --- Moves to plan for ---------------------------------------------------------
// Never more than this many moves; with no "movestogo", one move per 20 ms
// of real time left, so fewer only when the clock is nearly out.
TUNABLE(std::int64_t, MAX_MOVES_TO_GO, 50);
TUNABLE(double, MOVES_TO_GO_PER_MS, 0.05);
// Every planned move pays the overhead, and two more for safety.
TUNABLE(std::int64_t, OVERHEAD_RESERVE_MOVES, 2);

// --- Sudden death and increment: optimum and maximum scales -----------------------
// Fitted in log10 of the time left (ms) and of the real clock (s).
TUNABLE(double, TIME_ADJUST_LOG_SLOPE, 0.3272);
TUNABLE(double, TIME_ADJUST_OFFSET, 0.4141);  // subtracted
TUNABLE(double, OPTIMUM_CONSTANT_BASE, 0.0029869);
TUNABLE(double, OPTIMUM_CONSTANT_LOG_SLOPE, 0.00033554);
TUNABLE(double, OPTIMUM_CONSTANT_MAX, 0.004905);
TUNABLE(double, MAXIMUM_CONSTANT_BASE, 3.3744);
TUNABLE(double, MAXIMUM_CONSTANT_LOG_SLOPE, 3.0608);
TUNABLE(double, MAXIMUM_CONSTANT_MIN, 3.1441);
// optimum scale = min(BASE + (ply + PLY_OFFSET) ^ PLY_EXPONENT x constant, SHARE_MAX x clock / time left)
TUNABLE(double, OPTIMUM_SCALE_BASE, 0.012112);
TUNABLE(double, OPTIMUM_PLY_OFFSET, 3.22713);
TUNABLE(double, OPTIMUM_PLY_EXPONENT, 0.46866);
TUNABLE(double, OPTIMUM_SHARE_MAX, 0.19404);
// maximum scale = min(MAX, constant + ply / PLY_DIVISOR)
TUNABLE(double, MAXIMUM_SCALE_MAX, 6.873);
TUNABLE(double, MAXIMUM_SCALE_PLY_DIVISOR, 12.352);

// --- Moves to go: optimum and maximum scales -----------------------------------------
TUNABLE(double, MTG_OPTIMUM_BASE, 0.88);  // also the largest share of the clock
TUNABLE(double, MTG_OPTIMUM_PLY_DIVISOR, 116.4);
TUNABLE(double, MTG_MAXIMUM_BASE, 1.3);
TUNABLE(double, MTG_MAXIMUM_PER_MOVE, 0.11);

// --- Both ------------------------------------------------------------------------------
// Less time on our clock than on the opponent's shortens the optimum by up to
// this share of the relative difference.
TUNABLE(double, CLOCK_DEFICIT_WEIGHT, 0.9);
// The maximum never exceeds this share of the clock (minus the overhead).
TUNABLE(double, MAXIMUM_CLOCK_SHARE, 0.8097);
// Pondering: the opponent's time is partly ours, the optimum grows by 1/N.
TUNABLE(std::int64_t, PONDER_OPTIMUM_DIVISOR, 4);

// --- Checking the clock ---------------------------------------------------------------
// Search nodes between two time checks (fewer with a small node limit: a
// 1/NODES_LIMIT_SHARE of it).
constexpr int CHECK_INTERVAL_NODES = 512;
constexpr std::uint64_t CHECK_INTERVAL_NODES_LIMIT_SHARE = 1024;
constexpr std::int64_t DEBUG_OUTPUT_INTERVAL_MS = 1000;

// --- After each iteration ----------------------------------------------------------------
// A falling score buys more time (scores in internal units, /100).
TUNABLE(double, FALLING_EVAL_BASE, 11.48);
TUNABLE(double, FALLING_EVAL_AVERAGE_WEIGHT, 2.3);
TUNABLE(double, FALLING_EVAL_ITERATION_WEIGHT, 1.1);
TUNABLE(double, FALLING_EVAL_MIN, 0.576);
TUNABLE(double, FALLING_EVAL_MAX, 1.728);
// A best move that has been stable for many iterations needs less time.
TUNABLE(double, TIME_REDUCTION_BASE, 0.639);
TUNABLE(double, TIME_REDUCTION_SLOPE, 1.073);
TUNABLE(double, TIME_REDUCTION_STABLE_DEPTHS, 4.96);
TUNABLE(double, TIME_REDUCTION_DEPTH_SCALE, 13.83);
TUNABLE(double, TIME_REDUCTION_MIN, 0.629);
TUNABLE(double, TIME_REDUCTION_MAX, 1.544);
TUNABLE(double, PREVIOUS_REDUCTION_OFFSET, 1.468);
TUNABLE(double, PREVIOUS_REDUCTION_DIVISOR, 2.284);
// Best-move changes (fading by half per iteration) make the search unstable.
TUNABLE(double, BEST_MOVE_CHANGE_FADE, 0.5);
TUNABLE(double, INSTABILITY_BASE, 1.077);
TUNABLE(double, INSTABILITY_WEIGHT, 2.229);
// A best move that took most of the nodes needs less time (effort in 1/100000).
constexpr std::uint64_t EFFORT_SCALE = 100000;
TUNABLE(double, NODES_EFFORT_BASE, 0.969);
TUNABLE(double, NODES_EFFORT_SLOPE, 0.255);
TUNABLE(double, NODES_EFFORT_CENTRE, 75800);
TUNABLE(double, NODES_EFFORT_SPREAD, 28710);
TUNABLE(double, NODES_EFFORT_MIN, 0.693);
TUNABLE(double, NODES_EFFORT_MAX, 0.838);
// With one legal move the search only needs a score to show.
TUNABLE(double, SINGLE_MOVE_TIME, 500.0);
// A mate for us within this many plies, or being mated in two, ends the search.
constexpr Value STOP_MATE_PLIES = 4;
constexpr Value STOP_MATED_PLIES = 2;
// Past this share of the planned time a new iteration is not started.
TUNABLE(double, NEW_ITERATION_SHARE, 0.5);

}  // namespace Tarnwick::TimeParameters
