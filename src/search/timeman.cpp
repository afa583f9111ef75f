#include "search/timeman.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/debug_stats.h"
#include "search/time_parameters.h"

namespace Tarnwick {

using namespace TimeParameters;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TimeManager::clear() {
  original_time_adjust = -1.0;
  available_nodes = -1;
  last_movestogo = 0;
}

void TimeManager::init(Search::LimitsType& limits, Color us, int ply, const TimeOptions& opts) {
  std::int64_t nodes_per_ms = opts.nodestime;
  use_nodes_time = nodes_per_ms != 0;
  start_time = limits.start_time;
  if (nodes_per_ms != 0) limits.movetime *= nodes_per_ms;

  if (limits.time[us] == 0) {  // no clock: only the other limits apply
    optimum_time = maximum_time = UNLIMITED;
    return;
  }

  std::int64_t overhead = opts.move_overhead;
  std::int64_t clock = limits.time[us];
  std::int64_t increment = limits.inc[us];
  const std::int32_t moves_to_go_given = limits.movestogo;

  if (use_nodes_time) {
    // The clock is a node budget that carries over from move to move.
    if (available_nodes == -1) {
      available_nodes = nodes_per_ms * clock;
      period_bonus = (clock - increment) * nodes_per_ms;
    } else if (moves_to_go_given > 0 && last_movestogo < moves_to_go_given && period_bonus > 0) {
      available_nodes += period_bonus;
    }
    last_movestogo = moves_to_go_given;
    increment *= nodes_per_ms;
    overhead *= nodes_per_ms;
    clock = available_nodes;
    limits.time[us] = clock;
    limits.inc[us] = increment;
    limits.nodes_time = nodes_per_ms;
  } else {
    nodes_per_ms = 1;
  }

  const std::int64_t real_ms = std::max<std::int64_t>(clock / nodes_per_ms, 1);
  const std::int64_t moves_to_go =
      moves_to_go_given > 0
          ? std::min<std::int64_t>(moves_to_go_given, MAX_MOVES_TO_GO)
          : std::min<std::int64_t>(std::int64_t(std::floor(MOVES_TO_GO_PER_MS * double(real_ms))), MAX_MOVES_TO_GO);
  const std::int64_t time_left = std::max<std::int64_t>(
      clock + increment * (moves_to_go - 1) - overhead * (moves_to_go + OVERHEAD_RESERVE_MOVES), 1);

  double opt_scale, max_scale;
  if (moves_to_go_given == 0) {
    if (original_time_adjust < 0)
      original_time_adjust = TIME_ADJUST_LOG_SLOPE * std::log10(double(time_left)) - TIME_ADJUST_OFFSET;
    const double log_time = std::log10(double(real_ms) / 1000.0);
    const double opt_constant =
        std::min(OPTIMUM_CONSTANT_BASE + OPTIMUM_CONSTANT_LOG_SLOPE * log_time, OPTIMUM_CONSTANT_MAX);
    const double max_constant =
        std::max(MAXIMUM_CONSTANT_BASE + MAXIMUM_CONSTANT_LOG_SLOPE * log_time, MAXIMUM_CONSTANT_MIN);
    opt_scale = std::min(OPTIMUM_SCALE_BASE + std::pow(ply + OPTIMUM_PLY_OFFSET, OPTIMUM_PLY_EXPONENT) * opt_constant,
                         OPTIMUM_SHARE_MAX * double(clock) / double(time_left)) *
                original_time_adjust;
    max_scale = std::min(MAXIMUM_SCALE_MAX, max_constant + ply / MAXIMUM_SCALE_PLY_DIVISOR);
  } else {
    opt_scale = std::min((MTG_OPTIMUM_BASE + ply / MTG_OPTIMUM_PLY_DIVISOR) / double(moves_to_go),
                         MTG_OPTIMUM_BASE * double(clock) / double(time_left));
    max_scale = MTG_MAXIMUM_BASE + MTG_MAXIMUM_PER_MOVE * double(moves_to_go);
  }

  // Less time on our clock than on the opponent's shortens the optimum.
  if (!use_nodes_time && moves_to_go_given != 1) {
    const double opponent_clock = double(limits.time[opponent(us)]);
    opt_scale *= 1 + CLOCK_DEFICIT_WEIGHT *
                         std::min(0.0, (double(clock) - opponent_clock) / (double(clock) + 1 + opponent_clock));
  }

  optimum_time = std::int64_t(std::max(opt_scale * double(time_left), 1.0));
  maximum_time = std::int64_t(std::max(
      double(optimum_time),
      std::min(MAXIMUM_CLOCK_SHARE * double(clock) - double(overhead), max_scale * double(optimum_time))));

  if (opts.ponder) optimum_time += optimum_time / PONDER_OPTIMUM_DIVISOR;
}

std::int64_t TimeManager::elapsed(std::uint64_t total_nodes) const {
  return use_nodes_time ? std::int64_t(total_nodes) : elapsed_time();
}

std::int64_t TimeManager::elapsed_time() const { return now_ms() - start_time; }

int TimeManager::check_interval(const Search::LimitsType& limits) {
  return limits.nodes ? int(std::min<std::uint64_t>(limits.nodes / CHECK_INTERVAL_NODES_LIMIT_SHARE,
                                                   CHECK_INTERVAL_NODES))
                      : CHECK_INTERVAL_NODES;
}

int TimeManager::check_time(const Search::LimitsType& limits, std::int64_t elapsed, std::uint64_t total_nodes,
                            bool ponder, bool stop_on_ponderhit, std::atomic<bool>& stop) const {
  const int counter = check_interval(limits);

  // The developer's debug statistics, at most once a second.
  static std::int64_t last_debug_output = now_ms();
  const std::int64_t tick = start_time + elapsed;
  if (tick - last_debug_output >= DEBUG_OUTPUT_INTERVAL_MS) {
    last_debug_output = tick;
    print_debug_stats();
  }

  // While pondering only "ponderhit" or "stop" end the search.
  if (ponder) return counter;

  if ((limits.use_time_management() && (elapsed > maximum_time || stop_on_ponderhit)) ||
      (limits.movetime != 0 && elapsed >= limits.movetime) || (limits.nodes != 0 && total_nodes >= limits.nodes))
    stop.exchange(true);

  return counter;
}

IterationResult TimeManager::iteration_check(const IterationInput& in, double& best_move_change_total,
                                             std::int64_t elapsed) const {
  IterationResult result;

  const double falling_eval =
      std::clamp((FALLING_EVAL_BASE + FALLING_EVAL_AVERAGE_WEIGHT * (in.best_previous_average_score - in.best_value) +
                  FALLING_EVAL_ITERATION_WEIGHT * (in.iteration_value - in.best_value)) /
                     100.0,
                 FALLING_EVAL_MIN, FALLING_EVAL_MAX);

  result.time_reduction =
      std::clamp(TIME_REDUCTION_BASE + TIME_REDUCTION_SLOPE *
                                           (in.root_depth - in.last_best_move_depth - TIME_REDUCTION_STABLE_DEPTHS) /
                                           TIME_REDUCTION_DEPTH_SCALE,
                 TIME_REDUCTION_MIN, TIME_REDUCTION_MAX);
  const double reduction =
      (PREVIOUS_REDUCTION_OFFSET + in.previous_time_reduction) / (PREVIOUS_REDUCTION_DIVISOR * result.time_reduction);

  best_move_change_total = best_move_change_total * BEST_MOVE_CHANGE_FADE + double(in.best_move_changes);
  const double instability = INSTABILITY_BASE + INSTABILITY_WEIGHT * best_move_change_total / double(in.worker_count);

  const std::uint64_t effort_share = in.best_move_effort * EFFORT_SCALE / std::max<std::uint64_t>(in.main_nodes, 1);
  const double nodes_effort = std::clamp(
      NODES_EFFORT_BASE - NODES_EFFORT_SLOPE * (double(effort_share) - NODES_EFFORT_CENTRE) / NODES_EFFORT_SPREAD,
      NODES_EFFORT_MIN, NODES_EFFORT_MAX);

  double total_time = double(optimum_time) * falling_eval * reduction * instability * nodes_effort;
  if (in.root_move_count == 1)
    total_time = std::min(total_time, SINGLE_MOVE_TIME * double(std::max<std::int64_t>(in.nodes_time, 1)));
  result.total_time = total_time;

  if (double(elapsed) > std::min(double(maximum_time), total_time) ||
      in.last_shown_score > SCORE_MATE - STOP_MATE_PLIES || in.best_score == -(SCORE_MATE - STOP_MATED_PLIES)) {
    result.action = in.ponder ? IterationResult::Action::StopOnPonderhit : IterationResult::Action::Stop;
  } else {
    result.increase_depth = in.ponder || double(elapsed) <= NEW_ITERATION_SHARE * total_time;
  }
  return result;
}

void TimeManager::update_available_nodes(const Search::LimitsType& limits, Color us, std::uint64_t nodes_searched) {
  available_nodes = std::max<std::int64_t>(0, available_nodes + limits.inc[us] - std::int64_t(nodes_searched));
}

}  // namespace Tarnwick
