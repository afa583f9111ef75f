// A search worker: the per-thread state of one search thread and the driver
// of iterative deepening around the alpha-beta search. The main worker
// (thread index 0) also owns the SearchManager, which times the search,
// starts and stops the other workers, picks the result and reports it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/movegen.h"
#include "core/position.h"
#include "core/types.h"
#include "nnue/accumulator.h"
#include "nnue/network.h"
#include "search/history.h"
#include "search/limits.h"
#include "search/ply_record.h"
#include "search/root_move.h"
#include "search/search_info.h"
#include "search/settings.h"
#include "search/skill.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "syzygy/tbprobe.h"

namespace Tarnwick {

class ThreadPool;

namespace Search {

// The objects every worker shares with the others, all owned elsewhere.
struct SharedState {
  const Settings& settings;
  ThreadPool& threads;
  TranspositionTable& tt;
  const Eval::NNUE::NetworkReplicas& networks;
  std::map<std::size_t, std::unique_ptr<NodeSharedHistories>>& node_histories;
};

class Worker;

// Main-thread-only search state: time management, pondering flags, values
// carried from one search to the next, and the output listeners.
class SearchManager {
 public:
  using UpdateContext = Search::UpdateContext;

  explicit SearchManager(const UpdateContext& update_context) : updates(update_context) {}

  // Sends one full record per multi-PV line of `worker` (search output).
  void publish_pv(const Worker& worker, const ThreadPool& threads, const TranspositionTable& tt, Depth depth);

  // New game: the per-game values of time management and the carried scores.
  void clear();

  TimeManager tm;
  // Main thread, once per search node: whether the time check is due. It is
  // when the down-counter runs out, and also at the first node after a
  // "ponderhit": a pondering search has often used its time already and must
  // then stop at once, not up to 512 search nodes (tens of milliseconds
  // on a busy machine) later.
  bool time_check_due() {
    return --calls_count <= 0 || (ponder_at_last_check && !ponder.load(std::memory_order_relaxed));
  }

  int calls_count = 0;  // time-check down-counter
  std::atomic<bool> ponder{false};
  std::atomic<bool> stop_on_ponderhit{false};
  bool ponder_at_last_check = false;  // main thread only
  Value best_previous_score = SCORE_INFINITE;
  Value best_previous_average_score = SCORE_INFINITE;
  Value iter_value[4] = {};
  double previous_time_reduction = 0.85;
  double best_move_change_total = 0.0;
  const UpdateContext& updates;
};

class Worker {
 public:
  // `manager` is given to the main worker (thread index 0) only.
  Worker(SharedState& shared, std::unique_ptr<SearchManager> manager, std::size_t thread_index,
         std::size_t numa_thread_index, std::size_t numa_thread_count, std::size_t numa_node);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs on the worker's own thread for every "go".
  void start_searching();
  // New game: histories, refresh cache and the per-game values.
  void clear();

  // True for the main worker, which reports and decides.
  bool is_main() const { return thread_idx == 0; }
  SearchManager* main_manager() const { return manager.get(); }

  // The iteration loop; returns (for the main worker) whether the last full
  // report already shows the final state.
  bool iterative_deepening();

  // --- Installed by the pool before each search --------------------------------
  LimitsType limits;
  RootMoves root_moves;
  Position root_pos;
  StateInfo root_state;
  Tablebases::TbConfig tb_config;  // what the root ranking tells the search

  // --- Counters, read by other threads with relaxed loads -----------------------
  std::atomic<std::uint64_t> nodes{0};
  std::atomic<std::uint64_t> tb_hits{0};
  std::atomic<std::uint64_t> best_move_changes{0};

  Depth root_depth = 0;
  Depth sel_depth = 0;
  Depth nmp_min_ply = 0;

  const std::size_t thread_idx;
  const std::size_t numa_thread_idx;
  const std::size_t numa_thread_count;
  const std::size_t numa_node;

 private:
  enum NodeKind { NON_PV, PV, ROOT };

  template <NodeKind nt>
  Value search(Position& pos, PlyRecord* ss, Value alpha, Value beta, Depth depth, bool cut_node);
  template <NodeKind nt>
  Value quiescence(Position& pos, PlyRecord* ss, Value alpha, Value beta);

  // The steps of the searches (search.cpp), in the order a node runs them.
  struct TableView;
  struct NodeState;
  struct MoveState;
  struct StaticEval {
    Value raw;        // the network's score
    Value corrected;  // moved by the correction histories
  };
  TableView probe_table(const Position& pos, int ply) const;
  StaticEval static_evaluation(const Position& pos, const TableView& tt_view, int correction);
  std::optional<Value> enter_node(const Position& pos, NodeState& node);
  void read_table_entry(const Position& pos, NodeState& node);
  void evaluate_node(const Position& pos, NodeState& node);
  void adjust_depth_in_hindsight(NodeState& node);
  std::optional<Value> table_cutoff(Position& pos, NodeState& node);
  std::optional<Value> tablebase_cutoff(Position& pos, NodeState& node);
  void reward_previous_quiet_move(const Position& pos, const NodeState& node);
  std::optional<Value> prune_before_moves(Position& pos, NodeState& node);
  std::optional<Value> reverse_futility(const NodeState& node) const;
  std::optional<Value> null_move_search(Position& pos, NodeState& node);
  std::optional<Value> probcut(Position& pos, NodeState& node);
  template <NodeKind nt>
  std::optional<Value> search_moves(Position& pos, NodeState& node);
  int initial_reduction(const NodeState& node) const;
  bool prune_move(const Position& pos, NodeState& node, const MoveState& move, const PieceToHistory* const* cont_hist);
  std::optional<Value> singular_extension(Position& pos, NodeState& node, MoveState& move);
  void adjust_reduction(const Position& pos, const NodeState& node, MoveState& move,
                        const PieceToHistory* const* cont_hist);
  Value search_move(Position& pos, NodeState& node, MoveState& move);
  void update_root_move(const NodeState& node, Move m, Value value, std::uint64_t spent);
  bool raise_best(NodeState& node, Move m, Value value, int extension);
  Value finish_node(const Position& pos, NodeState& node);
  void update_statistics(const Position& pos, const NodeState& node);
  void learn_correction(const Position& pos, const NodeState& node);
  static bool quiescence_skips_move(const Position& pos, Move m, bool gives_check, bool capture, int move_count,
                                    Square prev_sq, Value alpha, Value futility_base, Value& best_value);
  static bool stalemated_after_capture(const Position& pos);

  void make_move(Position& pos, Move m, StateInfo& st, bool gives_check, bool capture, PlyRecord* ss);
  void unmake_move(Position& pos, Move m);
  bool is_shuffling(Move m, const PlyRecord* ss, const Position& pos) const;
  Value evaluate(const Position& pos);
  bool stopped() const { return stop_flag->load(std::memory_order_relaxed); }
  Value value_draw() const { return Value(nodes.load(std::memory_order_relaxed) & 2) - 1; }
  void count_node() { nodes.store(nodes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

  // Main worker only.
  void main_search();
  void check_time();
  void iteration_time_check(Value best_value, Depth last_best_move_depth, int iter_idx, std::size_t multi_pv,
                            double& time_reduction);

  SharedState& shared;
  const Settings& settings;
  ThreadPool& threads;
  TranspositionTable& tt;
  std::unique_ptr<SearchManager> manager;
  std::atomic<bool>* const stop_flag;
  std::atomic<bool>* const increase_depth_flag;

  WorkerHistories histories;
  const Eval::NNUE::Network* network = nullptr;  // the replica of this worker's node
  Eval::NNUE::AccumulatorStack accumulators;
  Eval::NNUE::RefreshCache refresh_cache;

  std::size_t pv_idx = 0;
  std::size_t pv_last = 0;
  int optimism[COLOR_NB] = {};
  Move prev_best_line[PLY_MAX];
  int prev_best_len = 0;
  bool root_lopsided = false;
};

}  // namespace Search
}  // namespace Tarnwick
