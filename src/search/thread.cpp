/*
 * Runs work on OS threads through a one-slot mailbox: a caller stores a function, raises the
 * searching flag and notifies, and the idle loop takes the function, runs it and lowers the flag.
 * Building, clearing, preparing and searching all go through this slot, so a lowered flag is how a
 * caller learns that a job is done. ThreadPool::set must have built at least one thread before
 * start_thinking, which fills the idle workers and then wakes thread 0 alone. The other threads
 * are started and awaited through the pool's start_searching and wait_for_search_finished.
 */
#include "search/thread.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <new>

#include "core/movegen.h"
#include "platform/memory.h"
#include "platform/numa_replicated_system_wide.h"
#include "search/tablebase_ranking.h"
#include "search/worker.h"

namespace Tarnwick {

// --- Thread -------------------------------------------------------------------

Thread::Thread(Search::SharedState& shared, std::unique_ptr<Search::SearchManager> manager, std::size_t n,
               std::size_t node_index, std::size_t node_count, OptionalThreadToNumaNodeBinder binder)
    : index(n), node_thread_index(node_index), node_thread_count(node_count) {
  native = std::make_unique<NativeThread>([this] { idle_loop(); });
  wait_for_search_finished();

  // The worker is built by the thread itself, after binding, so that its
  // memory is first touched on the thread's own node.
  // An exception must not leave the thread (the process would abort
  // without a word): memory running out here ends it like any failed
  // allocation of the tables.
  run_custom_job([this, &shared, &manager, binder] {
    node = binder();
    try {
      worker = make_unique_large_page<Search::Worker>(shared, std::move(manager), index, node_thread_index,
                                                      node_thread_count, std::size_t(node));
    } catch (const std::bad_alloc&) {
      std::cerr << "Failed to allocate the memory of search thread " << index + 1 << "." << std::endl;
      std::exit(1);
    }
    worker->clear();
  });
  // The job holds references to the constructor's parameters, manager among them, so the
  // constructor may not return before it has ended.
  wait_for_search_finished();
}

Thread::~Thread() {
  wait_for_search_finished();
  {
    // The flags change under the mutex; otherwise the thread could test its predicate, miss the
    // notification and then sleep for good, leaving join blocked.
    std::lock_guard<std::mutex> lock(mutex);
    exit = true;
    searching = true;
  }
  cv.notify_all();
  native->join();
}

// searching is true from the moment a job is posted until it has returned. The end of a job is
// reported at the top of the next pass, which is also how a new thread reports itself idle for the
// first time.
void Thread::idle_loop() {
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex);
    searching = false;
    cv.notify_all();  // wakes wait_for_search_finished
    cv.wait(lock, [&] { return searching; });

    if (exit) return;

    // The job is taken out and the lock dropped before it runs, so that other threads can reach
    // their wait while it is running. A moved-from std::function has an unspecified state, hence
    // the explicit reset.
    std::function<void()> current = std::move(job);
    job = nullptr;
    lock.unlock();

    if (current) current();
  }
}

// Returns once the job is posted, not when it is done. It must not be called from the thread's own
// job: searching stays true while that job runs, so the wait would never end.
void Thread::run_custom_job(std::function<void()> f) {
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return !searching; });
    job = std::move(f);
    searching = true;
  }
  cv.notify_all();
}

void Thread::start_searching() {
  run_custom_job([this] { worker->start_searching(); });
}

void Thread::clear_worker() {
  run_custom_job([this] { worker->clear(); });
}

void Thread::wait_for_search_finished() {
  std::unique_lock<std::mutex> lock(mutex);
  cv.wait(lock, [&] { return !searching; });
}

// --- ThreadPool ----------------------------------------------------------------

namespace {

// The history tables grow with the thread count, so a count the machine
// cannot hold is refused before anything is allocated, as the table refuses
// such a Hash size: an overcommitting kernel grants the blocks and then kills
// the process while they are cleared, without a word to the GUI.
void refuse_past_memory(std::size_t threads, const std::map<NodeIndex, std::size_t>& per_node) {
  // Workers and tables are filled when made, so all of them is resident;
  // the threads' stacks are not counted, they are touched only as deep as
  // the search goes.
  std::uint64_t bytes = std::uint64_t(threads) * sizeof(Search::Worker);
  for (const auto& [node, count] : per_node) bytes += NodeSharedHistories::bytes_for(count);
  // Memory is rounded down and the need rounded up to whole megabytes: 1048577 bytes count as 2MB.
  // A reported memory of 0MB skips the check.
  const std::uint64_t memory_mb = physical_memory_bytes() / 1048576, needed_mb = (bytes + 1048575) / 1048576;
  if (!memory_mb || needed_mb <= memory_mb) return;
  std::cerr << "Failed to allocate " << needed_mb << "MB for " << threads << " search threads: the machine has "
            << memory_mb << "MB of memory." << std::endl;
  std::exit(1);
}

}  // namespace

ThreadPool::~ThreadPool() { destroy_threads(); }

void ThreadPool::destroy_threads() {
  if (threads.empty()) return;
  main_thread()->wait_for_search_finished();
  // Each destructor waits for its own thread's job, so helpers that are still busy finish before
  // their workers go.
  threads.clear();  // each Thread joins its OS thread and frees its worker
  bound_thread_to_numa_node.clear();
}

Search::SearchManager* ThreadPool::main_manager() const { return main_thread()->worker->main_manager(); }

void ThreadPool::set(const NumaConfig& numa_config, Search::SharedState shared,
                     const Search::UpdateContext& update_context) {
  // The workers refer to shared_state_, so they have to be gone before it is replaced.
  destroy_threads();

  shared_state_.reset();
  shared_state_.emplace(shared);

  const std::size_t requested = shared.settings.threads;
  // With zero threads the pool stays empty, and main_thread() and main_manager() must not be
  // called.
  if (requested == 0) return;

  const std::string& policy = shared.settings.numa_policy;
  if (numa_binding_enabled(policy, numa_config, requested))
    bound_thread_to_numa_node = numa_config.spread_threads_over_nodes(requested);
  const bool bind = !bound_thread_to_numa_node.empty();

  // Threads per node; without binding everything lives on node 0.
  std::map<NodeIndex, std::size_t> per_node;
  // Nodes {0, 0, 1} give per_node {0: 2, 1: 1}; the creation loop below then hands out the indices
  // 0, 1 and 0 within the nodes.
  if (bind)
    for (NodeIndex n : bound_thread_to_numa_node) per_node[n]++;
  else
    per_node[0] = requested;
  refuse_past_memory(requested, per_node);

  auto& histories = shared_state_->node_histories;
  histories.clear();
  for (const auto& [n, count] : per_node) {
    auto create = [&, n = n, count = count] {
      histories[std::size_t(n)] = std::make_unique<NodeSharedHistories>(count);
    };
    if (bind)
      numa_config.execute_on_numa_node(n, create);
    else
      create();
  }

  std::map<NodeIndex, std::size_t> created_on_node;
  for (std::size_t i = 0; i < requested; ++i) {
    const NodeIndex n = bind ? bound_thread_to_numa_node[i] : 0;
    const std::size_t index_in_node = created_on_node[n]++;
    // Thread 0 alone receives a manager, which is why main_manager() goes through its worker.
    auto manager = i == 0 ? std::make_unique<Search::SearchManager>(update_context) : nullptr;

    auto create = [&] {
      threads.push_back(std::make_unique<Thread>(
          *shared_state_, std::move(manager), i, index_in_node, per_node[n],
          bind ? OptionalThreadToNumaNodeBinder(numa_config, n) : OptionalThreadToNumaNodeBinder(n)));
    };
    if (bind)
      numa_config.execute_on_numa_node(n, create);
    else
      create();
  }

  clear();
  main_thread()->wait_for_search_finished();
}

void ThreadPool::clear() {
  if (threads.empty()) return;

  // Posting to all threads before waiting for any lets the workers clear in parallel. The
  // manager's values are reset only when all of them are idle.
  for (auto& th : threads) th->clear_worker();
  for (auto& th : threads) th->wait_for_search_finished();

  Search::SearchManager* mm = main_manager();
  mm->previous_time_reduction = 0.85;
  mm->calls_count = 0;
  mm->best_previous_score = SCORE_INFINITE;
  mm->best_previous_average_score = SCORE_INFINITE;
  mm->tm.clear();
}

void ThreadPool::start_thinking(Position& pos, StateListPtr& states, Search::LimitsType limits) {
  main_thread()->wait_for_search_finished();

  Search::SearchManager* mm = main_manager();
  mm->stop_on_ponderhit.exchange(false);
  stop.exchange(false);
  mm->ponder.exchange(limits.ponder_mode);
  increase_depth.exchange(true);

  Search::RootMoves root_moves;
  const MoveList legal(pos);
  for (const std::string& text : limits.searchmoves)
    for (Move m : legal)
      if (format_move(m, pos.is_chess960()) == text) {
        root_moves.emplace_back(m);
        break;
      }
  // Also reached when no searchmoves text matched a legal move. Without legal moves the list stays
  // empty.
  if (root_moves.empty())
    for (Move m : legal) root_moves.emplace_back(m);

  const Tablebases::TbConfig tb_config = Tablebases::rank_root_by_tablebase(
      shared_state_->settings.tablebases, pos, root_moves, false, [] { return false; });

  // With null states the pool goes on using the records it already holds; the jobs below read the
  // last one, so there must be one.
  if (states) setup_states = std::move(states);

  const std::string fen = pos.fen();
  const bool chess960 = pos.is_chess960();
  for (auto& th : threads) {
    // Everything but the worker pointer is captured by reference to locals and parameters, which
    // the wait after the loop keeps alive.
    th->run_custom_job([&, w = th->worker.get()] {
      w->limits = limits;
      w->nodes.store(0, std::memory_order_relaxed);
      w->tb_hits.store(0, std::memory_order_relaxed);
      w->best_move_changes.store(0, std::memory_order_relaxed);
      w->nmp_min_ply = 0;
      w->root_depth = 0;
      w->root_moves = root_moves;
      w->root_pos.set_from_fen(fen, chess960, w->root_state);
      // A FEN holds no earlier positions, and set_from_fen is given root_state to work on, so this
      // copy has to come after it.
      w->root_state = setup_states->back();  // keeps the game history for repetitions
      w->tb_config = tb_config;
    });
  }
  for (auto& th : threads) th->wait_for_search_finished();

  main_thread()->start_searching();
}

// During a search the relaxed loads read the counters at slightly different moments, so the sum is
// a snapshot; it is exact once the threads are idle.
std::uint64_t ThreadPool::nodes_searched() const {
  std::uint64_t sum = 0;
  for (const auto& th : threads) sum += th->worker->nodes.load(std::memory_order_relaxed);
  return sum;
}

std::uint64_t ThreadPool::tb_hits() const {
  std::uint64_t sum = 0;
  for (const auto& th : threads) sum += th->worker->tb_hits.load(std::memory_order_relaxed);
  return sum;
}

void ThreadPool::start_searching() {
  // Starts at 1 because the caller runs on thread 0, which would wait for itself forever.
  for (std::size_t i = 1; i < threads.size(); ++i) threads[i]->start_searching();
}

void ThreadPool::wait_for_search_finished() const {
  for (std::size_t i = 1; i < threads.size(); ++i) threads[i]->wait_for_search_finished();
}

// Returns without waiting for the result; wait_on_thread with the same index does that. The index
// is not checked against size().
void ThreadPool::run_on_thread(std::size_t thread_index, std::function<void()> job) {
  threads[thread_index]->run_custom_job(std::move(job));
}

void ThreadPool::wait_on_thread(std::size_t thread_index) { threads[thread_index]->wait_for_search_finished(); }

void ThreadPool::request_node_networks() {
  // Before the first set() there is no shared state, and the request does nothing.
  if (!shared_state_) return;
  for (const auto& th : threads) shared_state_->networks.ensure_present(th->numa_node());
}

}  // namespace Tarnwick
