// The tuned numbers of the search, one group per rule, in the order the
// search applies them. Fractions are written over a power of two in the code
// (x * WEIGHT / 1024), so a weight of 1024 means "one"; reductions count in
// 1/1024ths of a ply.
// TUNABLE constants become UCI options in a tuning build (search/tunable.h);
// the plain constexpr ones fix units, sizes or rules.
#pragma once

#include "core/types.h"
#include "search/tunable.h"

namespace Tarnwick::Search {

// --- Limits --------------------------------------------------------------------
constexpr Depth MAX_SEARCH_DEPTH = 245;
// Depth bonus of entries whose value needs no further search (tablebase hits,
// nodes without legal moves): they stay in the table ahead of searched ones.
constexpr Depth EXACT_ENTRY_DEPTH_BONUS = 6;
// Root moves are reported as "currmove" once the worker has searched this many nodes.
constexpr std::uint64_t CURRMOVE_REPORT_NODES = 10000000;

// --- Static evaluation ------------------------------------------------------------
// The correction histories' weighted sum is in 1/CORRECTION_DIVISOR internal units.
constexpr int CORRECTION_DIVISOR = 131072;

// --- Depth adjustment in hindsight ------------------------------------------------
TUNABLE(int, HINDSIGHT_EXTEND_MIN_REDUCTION, 3);
TUNABLE(int, HINDSIGHT_REDUCE_MIN_REDUCTION, 2);
TUNABLE(int, HINDSIGHT_REDUCE_EVAL_SUM, 166);

// --- Table cutoff -----------------------------------------------------------------
TUNABLE(Depth, TT_AGE_UNUSABLE_ENTRY_DEPTH, 5);
TUNABLE(Depth, TT_CUTOFF_ANY_NODE_DEPTH, 4);
TUNABLE(int, TT_CUTOFF_QUIET_BONUS, 131);  // per ply
TUNABLE(int, TT_CUTOFF_EARLY_PREVIOUS_MOVES, 4);
TUNABLE(int, TT_CUTOFF_PREVIOUS_MOVE_MALUS, -2210);
TUNABLE(int, TT_CUTOFF_MAX_RULE50, 95);
TUNABLE(Depth, TT_CUTOFF_CHECK_CHILD_DEPTH, 6);

// --- Reward of the opponent's previous quiet move -----------------------------------
TUNABLE(int, PREVIOUS_QUIET_EVAL_OFFSET, 60);
TUNABLE(int, PREVIOUS_QUIET_MIN, -129);
TUNABLE(int, PREVIOUS_QUIET_MAX, 254);
TUNABLE(int, PREVIOUS_QUIET_HISTORY_WEIGHT, 11);
TUNABLE(int, PREVIOUS_QUIET_PAWN_WEIGHT, 13);

// --- Razoring -----------------------------------------------------------------------
TUNABLE(int, RAZOR_MARGIN, 342);  // per ply

// --- Reverse futility pruning ------------------------------------------------------
TUNABLE(Depth, RFP_MAX_DEPTH, 19);
TUNABLE(Depth, RFP_MAX_DEPTH_LOPSIDED, 6);
TUNABLE(int, RFP_MARGIN_BASE, 45);
TUNABLE(int, RFP_MARGIN_DEPTH_SLOPE, 4);
TUNABLE(int, RFP_MARGIN_MAX, 85);
TUNABLE(int, RFP_MARGIN_NO_TT_HIT, 20);
TUNABLE(int, RFP_IMPROVING_WEIGHT, 2789);
TUNABLE(int, RFP_WORSENING_WEIGHT, 335);
TUNABLE(int, RFP_CORRECTION_DIVISOR, 198435);
TUNABLE(int, RFP_EVAL_WEIGHT, 363);  // of the returned eval/beta blend
TUNABLE(int, RFP_BETA_WEIGHT, 661);

// --- Null-move search ----------------------------------------------------------------
TUNABLE(int, NMP_CUTOFF_COUNT_BONUS, 50);
TUNABLE(int, NMP_DEPTH_SLOPE, 13);
TUNABLE(int, NMP_MARGIN, 364);
TUNABLE(int, NMP_IMPROVING_MARGIN, 47);
TUNABLE(Depth, NMP_SELDEPTH_SLACK, 4);
TUNABLE(Value, NMP_MIN_BETA, -2000);
TUNABLE(double, NMP_REDUCTION_LOG_FACTOR, 3.6);
TUNABLE(int, NMP_REDUCTION_EVAL_DIVISOR, 256);
TUNABLE(int, NMP_REDUCTION_BASE, 3);
TUNABLE(Depth, NMP_VERIFY_DEPTH, 15);

// --- Internal iterative reduction ------------------------------------------------------
TUNABLE(Depth, IIR_MIN_DEPTH, 6);

// --- ProbCut -----------------------------------------------------------------------------
TUNABLE(int, PROBCUT_MARGIN, 241);
TUNABLE(int, PROBCUT_IMPROVING_MARGIN, 64);
TUNABLE(Depth, PROBCUT_MIN_DEPTH, 3);
TUNABLE(Depth, PROBCUT_REDUCTION, 3);
TUNABLE(Depth, PROBCUT_IMPROVING_REDUCTION, 5);

// --- Table lower-bound shortcut ------------------------------------------------------------
TUNABLE(Depth, TT_LOWER_BOUND_DEPTH_SLACK, 4);
TUNABLE(int, TT_LOWER_BOUND_MARGIN, 428);

// --- Reductions: base ----------------------------------------------------------------------
TUNABLE(int, REDUCTION_NOT_IMPROVING, 197);  // /512 of the table reduction
TUNABLE(int, REDUCTION_BASE_PV, 1365);
TUNABLE(int, REDUCTION_BASE_TT_PV, 1877);
TUNABLE(int, REDUCTION_BASE, 948);
TUNABLE(int, CORRECTION_SINGULAR_DIVISOR, 198368);
TUNABLE(int, CORRECTION_REDUCTION_DIVISOR, 26310);

// --- Pruning of single moves at shallow depth -------------------------------------------------
TUNABLE(int, MOVE_COUNT_PRUNING_BASE, 3);
TUNABLE(Depth, CAPTURE_FUTILITY_MAX_DEPTH, 7);
TUNABLE(int, CAPTURE_FUTILITY_BASE, 234);
TUNABLE(int, CAPTURE_FUTILITY_SLOPE, 247);
TUNABLE(int, CAPTURE_FUTILITY_HISTORY_WEIGHT, 134);
TUNABLE(int, CAPTURE_SEE_DEPTH_SLOPE, 177);
TUNABLE(int, CAPTURE_SEE_HISTORY_WEIGHT, 34);
TUNABLE(int, QUIET_HISTORY_PRUNING_SLOPE, -4136);
TUNABLE(int, QUIET_HISTORY_LMR_WEIGHT, 69);  // /32 of the quiet history
TUNABLE(Depth, QUIET_HISTORY_DIVISOR_DEPTH_CAP, 16);
TUNABLE(Depth, QUIET_HISTORY_DIVISOR_DEPTH_CENTRE, 8);
TUNABLE(int, QUIET_HISTORY_DIVISOR_CURVE, 7);
TUNABLE(int, QUIET_HISTORY_DIVISOR_BASE, 3000);
TUNABLE(Depth, QUIET_FUTILITY_MAX_DEPTH, 11);
TUNABLE(int, QUIET_FUTILITY_BASE, 164);
TUNABLE(int, QUIET_FUTILITY_SLOPE, 119);
TUNABLE(int, QUIET_FUTILITY_ABOVE_ALPHA, 90);
TUNABLE(int, QUIET_SEE_SLOPE, -23);  // times the square of the reduced depth

// --- Singular extension ------------------------------------------------------------------------
TUNABLE(Depth, SINGULAR_MIN_DEPTH, 6);  // one ply more at former PV nodes
TUNABLE(Depth, SINGULAR_TT_DEPTH_SLACK, 3);
TUNABLE(int, SINGULAR_MARGIN, 59);  // x depth / 63
TUNABLE(int, SINGULAR_TT_PV_MARGIN, 66);
TUNABLE(int, DOUBLE_EXTENSION_MARGIN_PV, 202);
TUNABLE(int, DOUBLE_EXTENSION_MARGIN, -2);
TUNABLE(int, DOUBLE_EXTENSION_QUIET, 152);
TUNABLE(int, DOUBLE_EXTENSION_DEEP_PLY, 38);
TUNABLE(int, DOUBLE_EXTENSION_TT_MOVE_HISTORY, 1175);  // /114178 of the entry
TUNABLE(int, TRIPLE_EXTENSION_MARGIN_PV, 349);
TUNABLE(int, TRIPLE_EXTENSION_MARGIN, 70);
TUNABLE(int, TRIPLE_EXTENSION_TT_PV, 81);
TUNABLE(int, TRIPLE_EXTENSION_QUIET, 188);
TUNABLE(int, TRIPLE_EXTENSION_DEEP_PLY, 43);
TUNABLE(int, MULTICUT_TT_MOVE_MALUS_SLOPE, -110);
TUNABLE(int, MULTICUT_TT_MOVE_MALUS_BASE, -421);
TUNABLE(int, MULTICUT_TT_MOVE_MALUS_MIN, -8192);
TUNABLE(int, MULTICUT_CORRECTION_WEIGHT, 664);  // /1024
TUNABLE(int, MULTICUT_CORRECTION_MAX, 256);
TUNABLE(int, NEGATIVE_EXTENSION, -3);
TUNABLE(Depth, NEGATIVE_EXTENSION_DEPTH, 4);

// --- Reductions: adjustments of one move --------------------------------------------------------
TUNABLE(int, REDUCTION_TT_DEPTH, 816);
TUNABLE(int, REDUCTION_TT_DEPTH_CUT_NODE, 940);
TUNABLE(int, REDUCTION_PV_TT_ABOVE_ALPHA, 4912);
TUNABLE(int, REDUCTION_PV_TT_BELOW_ALPHA, 4027);
TUNABLE(int, REDUCTION_TT_PV_ABOVE_ALPHA, 3908);
TUNABLE(int, REDUCTION_TT_PV_BELOW_ALPHA, 3023);
TUNABLE(int, REDUCTION_OFFSET, 697);
TUNABLE(int, REDUCTION_MOVE_COUNT, 65);
TUNABLE(int, REDUCTION_CUT_NODE, 4026);
TUNABLE(int, REDUCTION_CUT_NODE_NO_TT_MOVE, 933);
TUNABLE(int, REDUCTION_TT_CAPTURE, 1079);
TUNABLE(int, REDUCTION_TWO_CHILD_CUTOFFS, 264);
TUNABLE(int, REDUCTION_MANY_CHILD_CUTOFFS, 1359);
TUNABLE(int, REDUCTION_CHILD_CUTOFFS_ALL_NODE, 1138);
TUNABLE(int, REDUCTION_TT_MOVE, -2179);
TUNABLE(int, STAT_SCORE_CAPTURE_VALUE, 873);  // /128 of the captured piece's value
TUNABLE(int, STAT_SCORE_QUIET, 2252);
TUNABLE(int, STAT_SCORE_CONTINUATION_1, 1126);
TUNABLE(int, STAT_SCORE_CONTINUATION_2, 1093);
TUNABLE(int, REDUCTION_STAT_SCORE, 439);  // /4096 of the statistics score
TUNABLE(int, REDUCTION_EVAL_GAP, 3);
TUNABLE(int, REDUCTION_EVAL_GAP_MIN, -64);
TUNABLE(int, REDUCTION_EVAL_GAP_MAX, 96);
TUNABLE(int, REDUCTION_ALL_NODE, 276);
TUNABLE(int, REDUCTION_ALL_NODE_DEPTH, 256);
TUNABLE(int, REDUCTION_ALL_NODE_BASE, 268);
TUNABLE(int, REDUCTION_NO_TT_MOVE_FULL_DEPTH, 1127);
TUNABLE(int, REDUCTION_FULL_DEPTH_ONE_PLY, 5234);
TUNABLE(int, REDUCTION_FULL_DEPTH_TWO_PLIES, 5487);

// --- Searching a move -----------------------------------------------------------------------
TUNABLE(int, LMR_DEEPER_MARGIN, 53);
TUNABLE(int, LMR_SHALLOWER_MARGIN, 7);
TUNABLE(int, LMR_RESEARCH_CONTINUATION_BONUS, 1334);
TUNABLE(Depth, ALPHA_RAISE_DEPTH_MIN, 4);
TUNABLE(Depth, ALPHA_RAISE_DEPTH_MAX, 11);
TUNABLE(Depth, ALPHA_RAISE_REDUCTION, 3);

// --- Statistics after the move loop -----------------------------------------------------------
TUNABLE(int, PRIOR_CAPTURE_BONUS, 892);
TUNABLE(int, PRIOR_QUIET_STAT_SCORE_DIVISOR, 98);
TUNABLE(int, PRIOR_QUIET_DEPTH_SLOPE, 59);
TUNABLE(int, PRIOR_QUIET_DEPTH_MAX, 420);
TUNABLE(int, PRIOR_QUIET_OFFSET, -241);
TUNABLE(int, PRIOR_QUIET_LATE_MOVE, 186);
TUNABLE(int, PRIOR_QUIET_LATE_MOVE_COUNT, 9);
TUNABLE(int, PRIOR_QUIET_BELOW_EVAL, 142);
TUNABLE(int, PRIOR_QUIET_BELOW_EVAL_MARGIN, 105);
TUNABLE(int, PRIOR_QUIET_BELOW_PARENT, 159);
TUNABLE(int, PRIOR_QUIET_BELOW_PARENT_MARGIN, 68);
TUNABLE(int, PRIOR_QUIET_SCALE_SLOPE, 150);
TUNABLE(int, PRIOR_QUIET_SCALE_OFFSET, -85);
TUNABLE(int, PRIOR_QUIET_SCALE_MAX, 1337);
TUNABLE(int, PRIOR_QUIET_CONTINUATION, 263);  // >> 14
TUNABLE(int, PRIOR_QUIET_HISTORY, 215);       // >> 15
TUNABLE(int, PRIOR_QUIET_HISTORY_MAX, 7183);
TUNABLE(int, PRIOR_QUIET_PAWN, 324);  // >> 13
TUNABLE(int, CORRECTION_FAIL_HIGH_WEIGHT, 12);
TUNABLE(int, CORRECTION_FAIL_LOW_WEIGHT, 18);
TUNABLE(int, CORRECTION_BONUS_MAX, 256);
TUNABLE(int, CORRECTION_BONUS_SCALE, 1061);  // /1024

// --- Quiescence search ---------------------------------------------------------------------
TUNABLE(int, QS_STAND_PAT_EVAL_WEIGHT, 441);  // of the eval/beta blend, /1024
TUNABLE(int, QS_STAND_PAT_BETA_WEIGHT, 583);
TUNABLE(int, QS_FUTILITY_MARGIN, 306);
TUNABLE(int, QS_FUTILITY_MAX_MOVES, 2);
TUNABLE(int, QS_SEE_THRESHOLD, -74);
TUNABLE(int, QS_FAIL_HIGH_VALUE_WEIGHT, 462);
TUNABLE(int, QS_FAIL_HIGH_BETA_WEIGHT, 562);

// --- Root: aspiration windows and optimism ------------------------------------------------------
TUNABLE(int, ASPIRATION_DELTA, 10);
TUNABLE(int, ASPIRATION_AVERAGE_DIVISOR, 20);
TUNABLE(int, ASPIRATION_WIDENING, 47);  // >> 7 of the delta
TUNABLE(int, OPTIMISM_SCALE, 456);
TUNABLE(int, OPTIMISM_OFFSET, 85);
TUNABLE(int, LOPSIDED_THRESHOLD_BASE, 750);
TUNABLE(int, LOPSIDED_THRESHOLD_DEPTH, 220000);  // / depth squared
TUNABLE(int, DEPTH_CARRY_FADE, 2);
TUNABLE(int, DEPTH_CARRY_BASE, 2);

// --- Move ordering (movepick.cpp) ---------------------------------------------------------
// Captures: the victim's value x CAPTURE_VICTIM_WEIGHT + capture history; a
// capture is good when it passes the exchange test with -score / N.
TUNABLE(int, CAPTURE_VICTIM_WEIGHT, 7);
TUNABLE(int, GOOD_CAPTURE_SEE_DIVISOR, 18);
// Evasions: captures ahead of every quiet evasion.
constexpr int EVASION_CAPTURE_BONUS = 1 << 28;
// Quiets: weights of the quiet and pawn histories (the continuation entries
// of plies 1, 2, 3, 4 and 6 count once).
TUNABLE(int, QUIET_ORDER_HISTORY_WEIGHT, 2);
TUNABLE(int, QUIET_ORDER_PAWN_WEIGHT, 2);
TUNABLE(Value, QUIET_CHECK_SEE_MARGIN, -75);
TUNABLE(int, QUIET_CHECK_BONUS, 16384);
// Moving a piece away from (onto) a square attacked by a lesser enemy piece
// gains (loses) its value times this.
TUNABLE(int, QUIET_THREAT_WEIGHT, 20);
TUNABLE(int, EARLY_PLY_ORDER_MAX_PLY, 4);
TUNABLE(int, EARLY_PLY_ORDER_WEIGHT, 8);  // / (ply + 1)
// Quiets are sorted down to -LIMIT x depth; below GOOD_QUIET_MIN they wait
// until the bad captures are done.
TUNABLE(int, QUIET_SORT_LIMIT, 3560);
TUNABLE(int, GOOD_QUIET_MIN, -13999);

}  // namespace Tarnwick::Search
