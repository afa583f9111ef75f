/*
 * Holds the playing engine together: options, networks, hash table, threads and the current
 * position. Option callbacks and the front end change this shared state, and a search reads it
 * through the settings copied from the option table. Methods that start a search, reset for a new
 * game or rebuild the threads therefore wait for a running search first. Replacing the thread set
 * also means sizing the hash table again and requesting the networks for each node, so these steps
 * stay together and in order.
 */
#include "uci/engine.h"

#include <unistd.h>

#include <climits>

#include "nnue/architecture.h"
#include "platform/console.h"
#include "platform/numa_policy.h"
#include "platform/numa_replicated_system_wide.h"
#include "search/tunable.h"
#include "syzygy/tbprobe.h"
#include "uci/diagnostics.h"

namespace Tarnwick {

namespace {

// The running executable's directory: the kernel's record of the binary when
// it is available, otherwise the path the program was started with.
std::filesystem::path find_executable_directory(const std::string& program_path) {
  // The start path is only the fallback: a failed readlink returns -1 and leaves it in place.
  std::filesystem::path path = program_path;
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  // readlink does not write a terminating zero, so the string is built from the returned length.
  if (length > 0) path = std::string(buffer, std::size_t(length));
  std::filesystem::path dir = path.parent_path();
  // A bare program name such as "engine" has no parent path and gives ".", the working directory.
  return dir.empty() ? std::filesystem::path(".") : dir;
}

}  // namespace

// Without a program path the directory stays empty and the kernel's record is not consulted. The
// networks are built from the NUMA context, which must therefore be constructed before them.
Engine::Engine(std::optional<std::string> program_path)
    : exe_dir(program_path ? find_executable_directory(*program_path) : std::filesystem::path()),
      numa_context(NumaConfig::from_system(ENGINE_DETECTION_POLICY, true)),
      states(std::make_unique<StateList>(1)),
      networks(numa_context) {
  // The network starts zero-filled and is loaded from the built-in image
  // (an empty name means the default network).
  auto network = make_unique_aligned<Eval::NNUE::Network>();
  network->load(exe_dir.string(), "", eval_file);
  // Ownership of the loaded network moves to the replicated holder; the local pointer must not be
  // used afterwards.
  networks.prepare_replicate_from(std::move(network));

  position.set_from_fen(START_FEN, false, states->back());

  // The options must exist before the threads are built, because rebuild_threads reads the thread
  // count, the hash size and the other settings from them.
  create_options();

  threads.clear();
  threads.request_node_networks();
  rebuild_threads();
}

// A running search finishes and prints its best move before anything is
// released; members then go in reverse order of construction.
Engine::~Engine() { wait_until_idle(); }

Search::SharedState Engine::shared_state() {
  return Search::SharedState{settings, threads, tt, networks, node_histories};
}

// Runs before each search and each thread rebuild. An option without a callback, such as
// "MultiPV", therefore takes effect at the next "go". The names must match those in
// create_options.
void Engine::refresh_settings() {
  settings.threads = std::size_t(options["Threads"].as_int());
  settings.numa_policy = options["NumaPolicy"].as_string();
  settings.multi_pv = std::size_t(options["MultiPV"].as_int());
  settings.skill_level = options["Skill Level"].as_int();
  settings.limit_strength = options["UCI_LimitStrength"].as_int() != 0;
  settings.elo = options["UCI_Elo"].as_int();
  settings.show_wdl = options["UCI_ShowWDL"].as_int() != 0;
  settings.time.move_overhead = options["Move Overhead"].as_int();
  settings.time.nodestime = options["nodestime"].as_int();
  settings.time.ponder = options["Ponder"].as_int() != 0;
  settings.tablebases.use_rule50 = options["Syzygy50MoveRule"].as_int() != 0;
  settings.tablebases.probe_depth = options["SyzygyProbeDepth"].as_int();
  settings.tablebases.probe_limit = options["SyzygyProbeLimit"].as_int();
}

// The option table in its listing order.
void Engine::create_options() {
  options.add("Debug Log File", Option("", [](const Option& o) -> std::optional<std::string> {
                open_debug_log(o.as_string());
                return std::nullopt;
              }));
  options.add("NumaPolicy", Option("auto", [this](const Option& o) -> std::optional<std::string> {
                auto config = numa_config_from_policy(o.as_string());
                // An invalid policy returns here, before the NUMA configuration or the threads
                // have been touched.
                if (!config) return invalid_numa_policy_text(o.as_string());
                numa_context.set_numa_config(std::move(*config));
                rebuild_threads();
                return "Available processors: " + numa_config_text() + "\n" + thread_allocation_text();
              }));
  options.add("Threads", Option(1, 1, max_threads(), [this](const Option&) -> std::optional<std::string> {
                // The new count is not passed along: rebuild_threads reads it from the option
                // table, which must already hold it when this callback runs.
                rebuild_threads();
                return thread_allocation_text();
              }));
  options.add("Hash", Option(16, 1, 33554432, [this](const Option& o) -> std::optional<std::string> {
                apply_hash_size(std::size_t(o.as_int()));
                return std::nullopt;
              }));
  options.add("Clear Hash", Option([this](const Option&) -> std::optional<std::string> {
                reset_for_new_game();
                return std::nullopt;
              }));
  options.add("Ponder", Option(false));
  options.add("MultiPV", Option(1, 1, 256));
  options.add("Skill Level", Option(20, 0, 20));
  options.add("Move Overhead", Option(10, 0, 5000));
  options.add("nodestime", Option(0, 0, 10000));
  options.add("UCI_Chess960", Option(false));
  options.add("UCI_LimitStrength", Option(false));
  options.add("UCI_Elo", Option(1320, 1320, 3190));
  options.add("UCI_ShowWDL", Option(false));
  options.add("SyzygyPath", Option("", [](const Option& o) -> std::optional<std::string> {
                Tablebases::init_tablebases(o.as_string());
                return std::nullopt;
              }));
  options.add("SyzygyProbeDepth", Option(1, 1, 100));
  options.add("Syzygy50MoveRule", Option(true));
  options.add("SyzygyProbeLimit", Option(7, 0, 7));
  options.add("EvalFile", Option(Eval::NNUE::DEFAULT_NETWORK_NAME, [this](const Option& o) -> std::optional<std::string> {
                load_network(o.as_string());
                return std::nullopt;
              }));
  // A tuning build's constants, after the engine's own options; none otherwise.
  for (const Tuning::Entry& tunable : Tuning::entries())
    options.add(tunable.name, Option(tunable.default_value, tunable.min, tunable.max,
                                     [set = tunable.set](const Option& o) -> std::optional<std::string> {
                                       set(o.as_int());
                                       return std::nullopt;
                                     }));
}

// The wait comes first because the steps below change state a running search may use, and because
// it clears infinite_search, which is set again for the new search.
void Engine::go(Search::LimitsType& limits) {
  wait_until_idle();
  verify_network();
  refresh_settings();
  // Remembered so that wait_until_idle knows it has to stop this search; waiting alone might never
  // end.
  infinite_search = limits.infinite != 0;
  threads.start_thinking(position, states, limits);
}

// Only raises the flag and returns at once; wait_until_idle is what waits for the search to end.
void Engine::request_stop() { threads.stop.exchange(true); }

// Once the flag is cleared, wait_until_idle no longer forces a stop on its account and lets the
// search finish by its own limits.
void Engine::clear_ponder() { threads.main_manager()->ponder.exchange(false); }

void Engine::wait_until_idle() {
  // The constructor reaches this through rebuild_threads before any thread exists, when there is
  // no main thread to ask or wait for.
  if (threads.empty()) return;
  // The ponder flag stays set until a "ponderhit"; stopping a search that has
  // already ended is harmless, as every search start clears the stop.
  if (infinite_search || threads.main_manager()->ponder.load()) request_stop();
  threads.main_thread()->wait_for_search_finished();
  infinite_search = false;
}

// The search must have ended before the hash table and the threads' data are cleared under it. The
// tablebases are set up again from the current "SyzygyPath".
void Engine::reset_for_new_game() {
  wait_until_idle();
  tt.clear(threads);
  threads.clear();
  Tablebases::init_tablebases(options["SyzygyPath"].as_string());
}

void Engine::apply_hash_size(std::size_t mb) { tt.resize(mb, threads); }

// The settings are refreshed before the threads are created, as they are part of the shared state
// handed over. The hash table follows, since sizing it uses the new thread set.
void Engine::rebuild_threads() {
  wait_until_idle();
  refresh_settings();
  threads.set(numa_context.get_numa_config(), shared_state(), update_context);
  apply_hash_size(std::size_t(options["Hash"].as_int()));
  threads.request_node_networks();
}

void Engine::load_network(const std::string& file) {
  // The file is loaded into a copy, which replaces the network in use only when loading has
  // returned. Clearing the threads and requesting the node networks come after that replacement.
  auto copy = networks.clone_first();
  copy->load(exe_dir.string(), file, eval_file);
  networks.prepare_replicate_from(std::move(copy));
  threads.clear();
  threads.request_node_networks();
}

void Engine::save_network(const std::optional<std::string>& file) {
  sync_println(Eval::NNUE::save_network(*networks, eval_file, file));
}

// Called at every "go". It collects the state of each network replica and passes it on together
// with the loaded file's record and the "EvalFile" option, with results going to the report
// listener.
void Engine::verify_network() const {
  std::vector<Eval::NNUE::ReplicaStatus> replicas;
  for (const auto& [code, detail] : networks.get_status_and_errors())
    replicas.push_back({replica_status_text(code), detail});
  Eval::NNUE::verify_network(eval_file, options["EvalFile"].as_string(), replicas, on_network_report);
}

std::string Engine::numa_config_text() const { return get_numa_config().node_list_text(); }

std::string Engine::thread_binding_text() const {
  // The namespace is spelled out because the member function of the same name would otherwise hide
  // the free function.
  return Tarnwick::thread_binding_text(get_numa_config(), threads.thread_nodes());
}

std::string Engine::thread_allocation_text() const {
  return Tarnwick::thread_allocation_text(threads.size(), thread_binding_text());
}

}  // namespace Tarnwick
