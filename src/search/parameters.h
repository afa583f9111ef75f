// The tuned numbers of the search, one group per rule, in the order the
// search applies them. Fractions are written over a power of two in the code
// (x * WEIGHT / 1024), so a weight of 1024 means "one"; reductions count in
// 1/1024ths of a ply.
#pragma once

#include "core/types.h"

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
constexpr int HINDSIGHT_EXTEND_MIN_REDUCTION = 3;
constexpr int HINDSIGHT_REDUCE_MIN_REDUCTION = 2;
constexpr int HINDSIGHT_REDUCE_EVAL_SUM = 166;

// --- Table cutoff -----------------------------------------------------------------
constexpr Depth TT_AGE_UNUSABLE_ENTRY_DEPTH = 5;
constexpr Depth TT_CUTOFF_ANY_NODE_DEPTH = 4;
constexpr int TT_CUTOFF_QUIET_BONUS = 131;  // per ply
constexpr int TT_CUTOFF_EARLY_PREVIOUS_MOVES = 4;
constexpr int TT_CUTOFF_PREVIOUS_MOVE_MALUS = -2210;
constexpr int TT_CUTOFF_MAX_RULE50 = 95;
constexpr Depth TT_CUTOFF_CHECK_CHILD_DEPTH = 6;

// --- Reward of the opponent's previous quiet move -----------------------------------
constexpr int PREVIOUS_QUIET_EVAL_OFFSET = 60;
constexpr int PREVIOUS_QUIET_MIN = -129;
constexpr int PREVIOUS_QUIET_MAX = 254;
constexpr int PREVIOUS_QUIET_HISTORY_WEIGHT = 11;
constexpr int PREVIOUS_QUIET_PAWN_WEIGHT = 13;

// --- Razoring -----------------------------------------------------------------------
constexpr int RAZOR_MARGIN = 342;  // per ply

// --- Reverse futility pruning ------------------------------------------------------
constexpr Depth RFP_MAX_DEPTH = 19;
constexpr Depth RFP_MAX_DEPTH_LOPSIDED = 6;
constexpr int RFP_MARGIN_BASE = 45;
constexpr int RFP_MARGIN_DEPTH_SLOPE = 4;
constexpr int RFP_MARGIN_MAX = 85;
constexpr int RFP_MARGIN_NO_TT_HIT = 20;
constexpr int RFP_IMPROVING_WEIGHT = 2789;
constexpr int RFP_WORSENING_WEIGHT = 335;
constexpr int RFP_CORRECTION_DIVISOR = 198435;
constexpr int RFP_EVAL_WEIGHT = 363;  // of the returned eval/beta blend
constexpr int RFP_BETA_WEIGHT = 661;

// --- Null-move search ----------------------------------------------------------------
constexpr int NMP_CUTOFF_COUNT_BONUS = 50;
constexpr int NMP_DEPTH_SLOPE = 13;
constexpr int NMP_MARGIN = 364;
constexpr int NMP_IMPROVING_MARGIN = 47;
constexpr Depth NMP_SELDEPTH_SLACK = 4;
constexpr Value NMP_MIN_BETA = -2000;
constexpr double NMP_REDUCTION_LOG_FACTOR = 3.6;
constexpr int NMP_REDUCTION_EVAL_DIVISOR = 256;
constexpr int NMP_REDUCTION_BASE = 3;
constexpr Depth NMP_VERIFY_DEPTH = 15;

// --- Internal iterative reduction ------------------------------------------------------
constexpr Depth IIR_MIN_DEPTH = 6;

// --- ProbCut -----------------------------------------------------------------------------
constexpr int PROBCUT_MARGIN = 241;
constexpr int PROBCUT_IMPROVING_MARGIN = 64;
constexpr Depth PROBCUT_MIN_DEPTH = 3;
constexpr Depth PROBCUT_REDUCTION = 3;
constexpr Depth PROBCUT_IMPROVING_REDUCTION = 5;

// --- Table lower-bound shortcut ------------------------------------------------------------
constexpr Depth TT_LOWER_BOUND_DEPTH_SLACK = 4;
constexpr int TT_LOWER_BOUND_MARGIN = 428;

// --- Reductions: base ----------------------------------------------------------------------
constexpr int REDUCTION_NOT_IMPROVING = 197;  // /512 of the table reduction
constexpr int REDUCTION_BASE_PV = 1365;
constexpr int REDUCTION_BASE_TT_PV = 1877;
constexpr int REDUCTION_BASE = 948;
constexpr int CORRECTION_SINGULAR_DIVISOR = 198368;
constexpr int CORRECTION_REDUCTION_DIVISOR = 26310;

// --- Pruning of single moves at shallow depth -------------------------------------------------
constexpr int MOVE_COUNT_PRUNING_BASE = 3;
constexpr Depth CAPTURE_FUTILITY_MAX_DEPTH = 7;
constexpr int CAPTURE_FUTILITY_BASE = 234;
constexpr int CAPTURE_FUTILITY_SLOPE = 247;
constexpr int CAPTURE_FUTILITY_HISTORY_WEIGHT = 134;
constexpr int CAPTURE_SEE_DEPTH_SLOPE = 177;
constexpr int CAPTURE_SEE_HISTORY_WEIGHT = 34;
constexpr int QUIET_HISTORY_PRUNING_SLOPE = -4136;
constexpr int QUIET_HISTORY_LMR_WEIGHT = 69;  // /32 of the quiet history
constexpr Depth QUIET_HISTORY_DIVISOR_DEPTH_CAP = 16;
constexpr Depth QUIET_HISTORY_DIVISOR_DEPTH_CENTRE = 8;
constexpr int QUIET_HISTORY_DIVISOR_CURVE = 7;
constexpr int QUIET_HISTORY_DIVISOR_BASE = 3000;
constexpr Depth QUIET_FUTILITY_MAX_DEPTH = 11;
constexpr int QUIET_FUTILITY_BASE = 164;
constexpr int QUIET_FUTILITY_SLOPE = 119;
constexpr int QUIET_FUTILITY_ABOVE_ALPHA = 90;
constexpr int QUIET_SEE_SLOPE = -23;  // times the square of the reduced depth

// --- Singular extension ------------------------------------------------------------------------
constexpr Depth SINGULAR_MIN_DEPTH = 6;  // one ply more at former PV nodes
constexpr Depth SINGULAR_TT_DEPTH_SLACK = 3;
constexpr int SINGULAR_MARGIN = 59;  // x depth / 63
constexpr int SINGULAR_TT_PV_MARGIN = 66;
constexpr int DOUBLE_EXTENSION_MARGIN_PV = 202;
constexpr int DOUBLE_EXTENSION_MARGIN = -2;
constexpr int DOUBLE_EXTENSION_QUIET = 152;
constexpr int DOUBLE_EXTENSION_DEEP_PLY = 38;
constexpr int DOUBLE_EXTENSION_TT_MOVE_HISTORY = 1175;  // /114178 of the entry
constexpr int TRIPLE_EXTENSION_MARGIN_PV = 349;
constexpr int TRIPLE_EXTENSION_MARGIN = 70;
constexpr int TRIPLE_EXTENSION_TT_PV = 81;
constexpr int TRIPLE_EXTENSION_QUIET = 188;
constexpr int TRIPLE_EXTENSION_DEEP_PLY = 43;
constexpr int MULTICUT_TT_MOVE_MALUS_SLOPE = -110;
constexpr int MULTICUT_TT_MOVE_MALUS_BASE = -421;
constexpr int MULTICUT_TT_MOVE_MALUS_MIN = -8192;
constexpr int MULTICUT_CORRECTION_WEIGHT = 664;  // /1024
constexpr int MULTICUT_CORRECTION_MAX = 256;
constexpr int NEGATIVE_EXTENSION = -3;
constexpr Depth NEGATIVE_EXTENSION_DEPTH = 4;

// --- Reductions: adjustments of one move --------------------------------------------------------
constexpr int REDUCTION_TT_DEPTH = 816;
constexpr int REDUCTION_TT_DEPTH_CUT_NODE = 940;
constexpr int REDUCTION_PV_TT_ABOVE_ALPHA = 4912;
constexpr int REDUCTION_PV_TT_BELOW_ALPHA = 4027;
constexpr int REDUCTION_TT_PV_ABOVE_ALPHA = 3908;
constexpr int REDUCTION_TT_PV_BELOW_ALPHA = 3023;
constexpr int REDUCTION_OFFSET = 697;
constexpr int REDUCTION_MOVE_COUNT = 65;
constexpr int REDUCTION_CUT_NODE = 4026;
constexpr int REDUCTION_CUT_NODE_NO_TT_MOVE = 933;
constexpr int REDUCTION_TT_CAPTURE = 1079;
constexpr int REDUCTION_TWO_CHILD_CUTOFFS = 264;
constexpr int REDUCTION_MANY_CHILD_CUTOFFS = 1359;
constexpr int REDUCTION_CHILD_CUTOFFS_ALL_NODE = 1138;
constexpr int REDUCTION_TT_MOVE = -2179;
constexpr int STAT_SCORE_CAPTURE_VALUE = 873;  // /128 of the captured piece's value
constexpr int STAT_SCORE_QUIET = 2252;
constexpr int STAT_SCORE_CONTINUATION_1 = 1126;
constexpr int STAT_SCORE_CONTINUATION_2 = 1093;
constexpr int REDUCTION_STAT_SCORE = 439;  // /4096 of the statistics score
constexpr int REDUCTION_EVAL_GAP = 3;
constexpr int REDUCTION_EVAL_GAP_MIN = -64;
constexpr int REDUCTION_EVAL_GAP_MAX = 96;
constexpr int REDUCTION_ALL_NODE = 276;
constexpr int REDUCTION_ALL_NODE_DEPTH = 256;
constexpr int REDUCTION_ALL_NODE_BASE = 268;
constexpr int REDUCTION_NO_TT_MOVE_FULL_DEPTH = 1127;
constexpr int REDUCTION_FULL_DEPTH_ONE_PLY = 5234;
constexpr int REDUCTION_FULL_DEPTH_TWO_PLIES = 5487;

// --- Searching a move -----------------------------------------------------------------------
constexpr int LMR_DEEPER_MARGIN = 53;
constexpr int LMR_SHALLOWER_MARGIN = 7;
constexpr int LMR_RESEARCH_CONTINUATION_BONUS = 1334;
constexpr Depth ALPHA_RAISE_DEPTH_MIN = 4;
constexpr Depth ALPHA_RAISE_DEPTH_MAX = 11;
constexpr Depth ALPHA_RAISE_REDUCTION = 3;

// --- Statistics after the move loop -----------------------------------------------------------
constexpr int PRIOR_CAPTURE_BONUS = 892;
constexpr int PRIOR_QUIET_STAT_SCORE_DIVISOR = 98;
constexpr int PRIOR_QUIET_DEPTH_SLOPE = 59;
constexpr int PRIOR_QUIET_DEPTH_MAX = 420;
constexpr int PRIOR_QUIET_OFFSET = -241;
constexpr int PRIOR_QUIET_LATE_MOVE = 186;
constexpr int PRIOR_QUIET_LATE_MOVE_COUNT = 9;
constexpr int PRIOR_QUIET_BELOW_EVAL = 142;
constexpr int PRIOR_QUIET_BELOW_EVAL_MARGIN = 105;
constexpr int PRIOR_QUIET_BELOW_PARENT = 159;
constexpr int PRIOR_QUIET_BELOW_PARENT_MARGIN = 68;
constexpr int PRIOR_QUIET_SCALE_SLOPE = 150;
constexpr int PRIOR_QUIET_SCALE_OFFSET = -85;
constexpr int PRIOR_QUIET_SCALE_MAX = 1337;
constexpr int PRIOR_QUIET_CONTINUATION = 263;  // >> 14
constexpr int PRIOR_QUIET_HISTORY = 215;       // >> 15
constexpr int PRIOR_QUIET_HISTORY_MAX = 7183;
constexpr int PRIOR_QUIET_PAWN = 324;  // >> 13
constexpr int CORRECTION_FAIL_HIGH_WEIGHT = 12;
constexpr int CORRECTION_FAIL_LOW_WEIGHT = 18;
constexpr int CORRECTION_BONUS_MAX = 256;
constexpr int CORRECTION_BONUS_SCALE = 1061;  // /1024

// --- Quiescence search ---------------------------------------------------------------------
constexpr int QS_STAND_PAT_EVAL_WEIGHT = 441;  // of the eval/beta blend, /1024
constexpr int QS_STAND_PAT_BETA_WEIGHT = 583;
constexpr int QS_FUTILITY_MARGIN = 306;
constexpr int QS_FUTILITY_MAX_MOVES = 2;
constexpr int QS_SEE_THRESHOLD = -74;
constexpr int QS_FAIL_HIGH_VALUE_WEIGHT = 462;
constexpr int QS_FAIL_HIGH_BETA_WEIGHT = 562;

// --- Root: aspiration windows and optimism ------------------------------------------------------
constexpr int ASPIRATION_DELTA = 10;
constexpr int ASPIRATION_AVERAGE_DIVISOR = 20;
constexpr int ASPIRATION_WIDENING = 47;  // >> 7 of the delta
constexpr int OPTIMISM_SCALE = 456;
constexpr int OPTIMISM_OFFSET = 85;
constexpr int LOPSIDED_THRESHOLD_BASE = 750;
constexpr int LOPSIDED_THRESHOLD_DEPTH = 220000;  // / depth squared
constexpr int DEPTH_CARRY_FADE = 2;
constexpr int DEPTH_CARRY_BASE = 2;

// --- Move ordering (movepick.cpp) ---------------------------------------------------------
// Captures: the victim's value x CAPTURE_VICTIM_WEIGHT + capture history; a
// capture is good when it passes the exchange test with -score / N.
constexpr int CAPTURE_VICTIM_WEIGHT = 7;
constexpr int GOOD_CAPTURE_SEE_DIVISOR = 18;
// Evasions: captures ahead of every quiet evasion.
constexpr int EVASION_CAPTURE_BONUS = 1 << 28;
// Quiets: weights of the quiet and pawn histories (the continuation entries
// of plies 1, 2, 3, 4 and 6 count once).
constexpr int QUIET_ORDER_HISTORY_WEIGHT = 2;
constexpr int QUIET_ORDER_PAWN_WEIGHT = 2;
constexpr Value QUIET_CHECK_SEE_MARGIN = -75;
constexpr int QUIET_CHECK_BONUS = 16384;
// Moving a piece away from (onto) a square attacked by a lesser enemy piece
// gains (loses) its value times this.
constexpr int QUIET_THREAT_WEIGHT = 20;
constexpr int EARLY_PLY_ORDER_MAX_PLY = 4;
constexpr int EARLY_PLY_ORDER_WEIGHT = 8;  // / (ply + 1)
// Quiets are sorted down to -LIMIT x depth; below GOOD_QUIET_MIN they wait
// until the bad captures are done.
constexpr int QUIET_SORT_LIMIT = 3560;
constexpr int GOOD_QUIET_MIN = -13999;

}  // namespace Tarnwick::Search
