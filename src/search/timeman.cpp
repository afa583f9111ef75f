/*
 * Turns the clock into two limits and decides when a search ends. init sets the start time, the
 * optimum and the maximum, so it comes before every other check; check_time enforces the maximum
 * between nodes, and iteration_check rescales the optimum after each iteration. In nodes-time mode
 * the clock is a node balance carried across moves: init reads it and update_available_nodes
 * charges it after the search.
 */
#include "search/timeman.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/debug_stats.h"

namespace Tarnwick {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The -1 values mark "not yet computed": the next init seeds the node balance from the clock and
// fits the time adjustment again.
void TimeManager::clear() {
  original_time_adjust = -1.0;
  available_nodes = -1;
  last_movestogo = 0;
}

void TimeManager::init(Search::LimitsType& limits, Color us, int ply, const TimeOptions& opts) {
  std::int64_t n = opts.nodestime;
  use_nodes_time = n != 0;
  start_time = limits.start_time;
  if (n != 0) limits.movetime *= n;

  if (limits.time[us] == 0) {  // no clock: only the other limits apply
    optimum_time = maximum_time = UNLIMITED;
    return;
  }

  std::int64_t overhead = opts.move_overhead;
  std::int64_t T = limits.time[us];
  std::int64_t I = limits.inc[us];
  const std::int32_t mtg_opt = limits.movestogo;

  if (use_nodes_time) {
    // The clock is a node budget that carries over from move to move.
    if (available_nodes == -1) {
      available_nodes = n * T;
      period_bonus = (T - I) * n;
    } else if (mtg_opt > 0 && last_movestogo < mtg_opt && period_bonus > 0) {
      // A movestogo that rose since the last move (1, then 40) means a new period began, so its
      // time is credited.
      available_nodes += period_bonus;
    }
    last_movestogo = mtg_opt;
    I *= n;
    overhead *= n;
    T = available_nodes;
    // Later code reads the limits in nodes too; update_available_nodes adds this converted
    // increment.
    limits.time[us] = T;
    limits.inc[us] = I;
    limits.nodes_time = n;
  } else {
    n = 1;
  }

  // The fitted constants expect milliseconds, so nodes are converted back; the floor of 1 keeps
  // the logarithm finite.
  const std::int64_t scaled = std::max<std::int64_t>(T / n, 1);  // real-time ms
  const std::int64_t mtg = mtg_opt > 0 ? std::min<std::int64_t>(mtg_opt, 50)
                                       : std::min<std::int64_t>(std::int64_t(std::floor(0.05 * double(scaled))), 50);
  // With T = 60000, I = 1000, overhead 10 and 50 moves: 60000 + 49000 - 520 = 108480.
  const std::int64_t time_left = std::max<std::int64_t>(T + I * (mtg - 1) - overhead * (mtg + 2), 1);

  double opt_scale, max_scale;
  if (mtg_opt == 0) {
    // Fitted at the first such move and then kept for the game; 108480 ms gives about 1.23.
    if (original_time_adjust < 0) original_time_adjust = 0.3272 * std::log10(double(time_left)) - 0.4141;
    const double log_time = std::log10(double(scaled) / 1000.0);
    const double opt_constant = std::min(0.0029869 + 0.00033554 * log_time, 0.004905);
    const double max_constant = std::max(3.3744 + 3.0608 * log_time, 3.1441);
    opt_scale = std::min(0.012112 + std::pow(ply + 3.22713, 0.46866) * opt_constant,
                         0.19404 * double(T) / double(time_left)) *
                original_time_adjust;
    max_scale = std::min(6.873, max_constant + ply / 12.352);
  } else {
    // 40 moves to go at ply 0 give 0.88 / 40 = 0.022 of time_left, and a maximum of 5.7 times the
    // optimum.
    opt_scale = std::min((0.88 + ply / 116.4) / double(mtg), 0.88 * double(T) / double(time_left));
    max_scale = 1.3 + 0.11 * double(mtg);
  }

  // Less time on our clock than on the opponent's shortens the optimum.
  if (!use_nodes_time && mtg_opt != 1) {
    // Skipped in nodes-time mode, where T is in nodes but the opponent's clock is not. 30 s
    // against 60 s gives a factor of about 0.7; being ahead changes nothing.
    const double T_opp = double(limits.time[opponent(us)]);
    opt_scale *= 1 + 0.9 * std::min(0.0, (double(T) - T_opp) / (double(T) + 1 + T_opp));
  }

  optimum_time = std::int64_t(std::max(opt_scale * double(time_left), 1.0));
  maximum_time = std::int64_t(std::max(double(optimum_time),
                                       std::min(0.8097 * double(T) - double(overhead), max_scale * double(optimum_time))));

  // Added after the maximum is fixed, so the optimum may exceed it; iteration_check still applies
  // the smaller limit.
  if (opts.ponder) optimum_time += optimum_time / 4;
}

std::int64_t TimeManager::elapsed(std::uint64_t total_nodes) const {
  return use_nodes_time ? std::int64_t(total_nodes) : elapsed_time();
}

std::int64_t TimeManager::elapsed_time() const { return now_ms() - start_time; }

// A limit of 100000 nodes gives 97; one below 1024 gives 0.
int TimeManager::check_interval(const Search::LimitsType& limits) {
  return limits.nodes ? int(std::min<std::uint64_t>(limits.nodes / 1024, 512)) : 512;
}

int TimeManager::check_time(const Search::LimitsType& limits, std::int64_t e, std::uint64_t total_nodes,
                            bool ponder, bool stop_on_ponderhit, std::atomic<bool>& stop) const {
  const int counter = check_interval(limits);

  // The developer's debug statistics, at most once a second.
  static std::int64_t last_debug_output = now_ms();
  const std::int64_t tick = start_time + e;
  if (tick - last_debug_output >= 1000) {
    last_debug_output = tick;
    print_debug_stats();
  }

  // While pondering only "ponderhit" or "stop" end the search.
  if (ponder) return counter;

  // e and movetime share a unit because init scaled movetime. stop_on_ponderhit takes effect only
  // once pondering is over.
  if ((limits.use_time_management() && (e > maximum_time || stop_on_ponderhit)) ||
      (limits.movetime != 0 && e >= limits.movetime) || (limits.nodes != 0 && total_nodes >= limits.nodes))
    stop.exchange(true);

  return counter;
}

IterationResult TimeManager::iteration_check(const IterationInput& in, double& best_move_change_total,
                                             std::int64_t e) const {
  IterationResult r;

  // A score 20 below both references gives 0.795; an unchanged one is raised to 0.576.
  const double falling_eval =
      std::clamp((11.48 + 2.3 * (in.best_previous_average_score - in.best_value) +
                  1.1 * (in.iteration_value - in.best_value)) / 100.0,
                 0.576, 1.728);

  // Depth 20 with the best move settled since depth 5 gives 1.418; after a previous 0.85,
  // reduction is about 0.72.
  r.time_reduction =
      std::clamp(0.639 + 1.073 * (in.root_depth - in.last_best_move_depth - 4.96) / 13.83, 0.629, 1.544);
  const double reduction = (1.468 + in.previous_time_reduction) / (2.284 * r.time_reduction);

  // The caller keeps this total between iterations: 4 changes count as 4, then 2, then 1.
  best_move_change_total = best_move_change_total * 0.5 + double(in.best_move_changes);
  const double instability = 1.077 + 2.229 * best_move_change_total / double(in.worker_count);

  const std::uint64_t effort_share = in.best_move_effort * 100000 / std::max<std::uint64_t>(in.main_nodes, 1);
  // Shares up to about 90% all clamp to 0.838; only above that does the time shrink, to 0.754 at
  // 100%.
  const double nodes_effort = std::clamp(0.969 - 0.255 * (double(effort_share) - 75800) / 28710, 0.693, 0.838);

  double total_time = double(optimum_time) * falling_eval * reduction * instability * nodes_effort;
  if (in.root_move_count == 1)
    total_time = std::min(total_time, 500.0 * double(std::max<std::int64_t>(in.nodes_time, 1)));
  r.total_time = total_time;

  if (double(e) > std::min(double(maximum_time), total_time) || in.last_shown_score > 31996 ||
      in.best_score == -31998) {
    // While pondering the stop is deferred until the ponderhit.
    r.action = in.ponder ? IterationResult::Action::StopOnPonderhit : IterationResult::Action::Stop;
  } else {
    r.increase_depth = in.ponder || double(e) <= 0.5 * total_time;
  }
  return r;
}

void TimeManager::update_available_nodes(const Search::LimitsType& limits, Color us, std::uint64_t nodes_searched) {
  // The floor of 0 also keeps an overdrawn balance from reaching -1, which init takes as unseeded.
  available_nodes = std::max<std::int64_t>(0, available_nodes + limits.inc[us] - std::int64_t(nodes_searched));
}

}  // namespace Tarnwick
