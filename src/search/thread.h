// The search threads. Every Thread is an OS thread that owns one search
// worker and sleeps on its own condition variable between jobs; the
// ThreadPool creates them, hands them the root position and wakes them.
// Thread 0 is the main search thread: it decides when to stop and which
// thread's move is played.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/position.h"
#include "platform/memory.h"
#include "platform/numa_config.h"
#include "platform/numa_policy.h"
#include "search/limits.h"
#include "search/native_thread.h"
#include "search/worker.h"
#include "search/search_info.h"

namespace Tarnwick {

using StateList = std::deque<StateInfo>;
using StateListPtr = std::unique_ptr<StateList>;

class Thread {
 public:
  // Starts the OS thread and, on it, builds the worker (bound to `node` when
  // `binder` says so). Returns once the thread is idle again.
  Thread(Search::SharedState& shared, std::unique_ptr<Search::SearchManager> manager, std::size_t index,
         std::size_t node_thread_index, std::size_t node_thread_count, OptionalThreadToNumaNodeBinder binder);
  virtual ~Thread();

  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Waits until the thread is idle, then runs `job` on it.
  void run_custom_job(std::function<void()> job);
  void start_searching();
  void clear_worker();
  // Blocks until the current job has finished.
  void wait_for_search_finished();

  std::size_t id() const { return index; }
  NodeIndex numa_node() const { return node; }

  LargePagePtr<Search::Worker> worker;

 private:
  void idle_loop();

  std::function<void()> job;
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t index, node_thread_index, node_thread_count;
  bool exit = false, searching = true;  // the thread starts busy and reports idle first
  NodeIndex node = 0;
  std::unique_ptr<NativeThread> native;
};

class ThreadPool {
 public:
  ThreadPool() = default;
  ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Rebuilds all threads for the thread count and NUMA policy of the shared
  // settings and for the NUMA configuration.
  void set(const NumaConfig& numa_config, Search::SharedState shared,
           const Search::UpdateContext& update_context);
  // New game: every worker's statistics and the main manager's carried values.
  void clear();
  // Prepares the root moves and every worker, then wakes the main thread.
  void start_thinking(Position& pos, StateListPtr& states, Search::LimitsType limits);

  Thread* main_thread() const { return threads.front().get(); }
  Search::SearchManager* main_manager() const;

  std::uint64_t nodes_searched() const;
  std::uint64_t tb_hits() const;

  // Waits for every thread except the main one.
  void wait_for_search_finished() const;
  // Starts every thread except the main one (called by the main worker).
  void start_searching();

  // Every NUMA node that has threads gets its network replica.
  void request_node_networks();

  // Small jobs on one thread (used by the table's parallel clear).
  void run_on_thread(std::size_t thread_index, std::function<void()> job);
  void wait_on_thread(std::size_t thread_index);

  std::size_t size() const { return threads.size(); }
  bool empty() const { return threads.empty(); }
  std::vector<std::unique_ptr<Thread>>::const_iterator begin() const { return threads.begin(); }
  std::vector<std::unique_ptr<Thread>>::const_iterator end() const { return threads.end(); }
  const Thread& operator[](std::size_t i) const { return *threads[i]; }

  // One node index per thread when threads are bound, else empty.
  const std::vector<NodeIndex>& thread_nodes() const { return bound_thread_to_numa_node; }
  // Number of threads bound to each node of the configuration (empty when unbound).

  // Settings, table, networks and node histories the workers share.
  const Search::SharedState& shared_state() const { return *shared_state_; }

  std::atomic<bool> stop{false};
  std::atomic<bool> increase_depth{true};

  // The state records a search was started with: the pool keeps them, as the
  // game position refers to them, until the next search brings new ones. A
  // caller that starts searches of other positions and then restores the
  // game position takes them back first (the pool then holds none).
  StateListPtr take_setup_states() { return std::move(setup_states); }

 private:
  void destroy_threads();

  std::vector<std::unique_ptr<Thread>> threads;
  std::vector<NodeIndex> bound_thread_to_numa_node;
  StateListPtr setup_states;
  std::optional<Search::SharedState> shared_state_;  // what every worker refers to
};

}  // namespace Tarnwick
