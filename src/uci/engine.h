// The engine facade: the one object that owns everything a playing engine
// needs (position, options, search threads, hash table, network, output
// listeners) and offers the command loop a small set of operations. It fixes
// the order in which these are built, resized and torn down, and which
// operation waits for a running search.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/position.h"
#include "nnue/network.h"
#include "platform/numa_replicated_system_wide.h"
#include "platform/numa_replication.h"
#include "search/history.h"
#include "search/limits.h"
#include "search/search_info.h"
#include "search/settings.h"
#include "search/thread.h"
#include "search/tt.h"
#include "uci/options.h"

namespace Tarnwick {

class Engine {
 public:
  using NetworkReportListener = std::function<void(std::string_view)>;

  explicit Engine(std::optional<std::string> program_path = std::nullopt);
  ~Engine();

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts a search of the current position; returns once the threads run.
  // Ends the process when the requested network is not the loaded one.
  void go(Search::LimitsType& limits);
  // "stop" and "quit": ask a running search to end; returns at once.
  void request_stop();
  // "ponderhit": the pondering search continues as a normal one.
  void clear_ponder();
  // Blocks until no search is running. A search that would only end on "stop"
  // ("go infinite", or pondering before its ponderhit) is stopped first: a GUI
  // that sends "go", "setoption" or "ucinewgame" without "stop" must not
  // block the command loop for ever.
  void wait_until_idle();

  // "ucinewgame" and "Clear Hash".
  void reset_for_new_game();
  void apply_hash_size(std::size_t mb);
  void rebuild_threads();
  void load_network(const std::string& file);
  void save_network(const std::optional<std::string>& file);
  void verify_network() const;

  // Text after "Available processors: ".
  std::string numa_config_text() const;
  // "Using N thread(s)" with the optional binding suffix.
  std::string thread_allocation_text() const;
  std::string thread_binding_text() const;

  int hashfull(int max_age = 0) const { return tt.hashfull(max_age); }

  void set_on_no_moves(Search::UpdateContext::NoMovesListener f) { update_context.on_no_moves = std::move(f); }
  void set_on_full_info(Search::UpdateContext::FullInfoListener f) { update_context.on_full_info = std::move(f); }
  void set_on_iteration(Search::UpdateContext::IterationListener f) { update_context.on_iteration = std::move(f); }
  void set_on_best_move(Search::UpdateContext::BestMoveListener f) { update_context.on_best_move = std::move(f); }
  void set_on_search_start(Search::UpdateContext::SearchStartListener f) {
    update_context.on_search_start = std::move(f);
  }
  void set_on_network_report(NetworkReportListener f) { on_network_report = std::move(f); }

  OptionsMap& get_options() { return options; }
  const OptionsMap& get_options() const { return options; }
  Position& get_position() { return position; }
  const Position& get_position() const { return position; }
  // The history records of the position; "position" replaces the list.
  StateListPtr& get_states() { return states; }
  const NumaConfig& get_numa_config() const { return numa_context.get_numa_config(); }
  const Eval::NNUE::NetworkReplicas& get_networks() const { return networks; }
  ThreadPool& get_threads() { return threads; }

  // Directory of the running executable; root of relative network names.

 private:
  void create_options();
  // The options as the search reads them, refreshed before every search and
  // every rebuild of the threads.
  void refresh_settings();
  Search::SharedState shared_state();

  std::filesystem::path exe_dir;
  NumaReplicationContext numa_context;
  Position position;
  StateListPtr states;
  OptionsMap options;
  Search::Settings settings;
  ThreadPool threads;
  TranspositionTable tt;
  Eval::NNUE::EvalFile eval_file;
  Eval::NNUE::NetworkReplicas networks;
  Search::UpdateContext update_context;
  NetworkReportListener on_network_report;
  std::map<std::size_t, std::unique_ptr<NodeSharedHistories>> node_histories;
  // Whether the last "go" was "go infinite"; command loop only.
  bool infinite_search = false;
};

}  // namespace Tarnwick
