// Time management of the main search thread: the optimum and maximum time of a
// clock-limited search, the node-driven hard-limit check and the decision after
// each completed iteration. In "nodestime" mode every quantity is in nodes.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/types.h"
#include "search/limits.h"

namespace Tarnwick {

// The settings time management reads at the start of a search.
struct TimeOptions {
  std::int64_t move_overhead = 10;  // "Move Overhead", ms
  std::int64_t nodestime = 0;       // "nodestime", nodes per ms (0: real time)
  bool ponder = false;              // "Ponder"
};

// Monotonic clock in milliseconds.
std::int64_t now_ms();

// Inputs of the decision after a completed iteration. The caller gathers them
// from the main worker, its search manager and the pool.
struct IterationInput {
  Value best_value = 0;                 // the iteration's best value
  Depth root_depth = 0;
  Depth last_best_move_depth = 0;
  Value best_previous_average_score = SCORE_INFINITE;
  Value iteration_value = 0;            // iteration values [iteration index]
  double previous_time_reduction = 0.85;
  std::uint64_t best_move_changes = 0;  // sum of every worker's counter (caller resets them)
  std::size_t worker_count = 1;
  std::uint64_t best_move_effort = 0;   // effort of root move 0
  std::uint64_t main_nodes = 0;         // the main worker's own node counter
  std::size_t root_move_count = 0;
  Value last_shown_score = 0;           // score of root move multi_pv - 1
  Value best_score = 0;                 // score of root move 0
  bool ponder = false;
  std::int64_t nodes_time = 0;          // limits.nodes_time
};

struct IterationResult {
  enum class Action { Continue, Stop, StopOnPonderhit };
  Action action = Action::Continue;
  bool increase_depth = true;  // meaningful when action is Continue
  double time_reduction = 1.0; // kept as the next search's previous time reduction
  double total_time = 0.0;
};

class TimeManager {
 public:
  static constexpr std::int64_t UNLIMITED = 0x3FFFFFFFFFFFFFFF;

  // Computes optimum and maximum time; in nodes-time mode rewrites time[us],
  // inc[us] and nodes_time of the limits.
  void init(Search::LimitsType& limits, Color us, int ply, const TimeOptions& opts);

  // Per-game values, reset on a new game.
  void clear();

  std::int64_t optimum() const { return optimum_time; }
  std::int64_t maximum() const { return maximum_time; }
  bool uses_nodes_time() const { return use_nodes_time; }
  std::int64_t start() const { return start_time; }

  // Milliseconds since the search started, or total nodes in nodes-time mode.
  std::int64_t elapsed(std::uint64_t total_nodes) const;
  // Wall-clock milliseconds since the search started, whatever the mode.
  std::int64_t elapsed_time() const;

  // The node-driven check, run when the main worker's down-counter reaches 0.
  // Returns the new down-counter value; sets `stop` when a hard limit is hit
  // (elapsed is elapsed(total_nodes) taken by the caller).
  int check_time(const Search::LimitsType& limits, std::int64_t elapsed, std::uint64_t total_nodes,
                 bool ponder, bool stop_on_ponderhit, std::atomic<bool>& stop) const;

  // The decision after a completed iteration (only with time management in use,
  // not stopped and not stop_on_ponderhit). Updates best_move_change_total.
  IterationResult iteration_check(const IterationInput& in, double& best_move_change_total,
                                  std::int64_t elapsed) const;

  // After a search in nodes-time mode: charge the nodes searched.
  void update_available_nodes(const Search::LimitsType& limits, Color us, std::uint64_t nodes_searched);

  // Value of the time-check down-counter after a reset.
  static int check_interval(const Search::LimitsType& limits);

  std::int64_t start_time = 0;
  std::int64_t optimum_time = UNLIMITED;
  std::int64_t maximum_time = UNLIMITED;
  bool use_nodes_time = false;
  std::int64_t available_nodes = -1;
  std::int32_t last_movestogo = 0;
  std::int64_t period_bonus = 0;
  double original_time_adjust = -1.0;
};

}  // namespace Tarnwick
