// The "bench" and "speedtest" commands: their command lists run through the
// same handlers as typed commands, with temporary output listeners.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>

#include "platform/console.h"
#include "platform/debug_stats.h"
#include "platform/memory.h"
#include "search/timeman.h"
#include "uci/benchmark.h"
#include "uci/diagnostics.h"
#include "uci/search_output.h"
#include "uci/uci_engine.h"

namespace Tarnwick {

namespace {

// The steady clock never runs backwards, so differences between two readings are valid durations.
// Only differences mean anything, as its zero point is arbitrary.
std::int64_t now_ns() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// Searching backwards from index 0 can match only at the start, so the rest of the string is not
// scanned.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

void UCIEngine::register_benchmark_commands() {
  register_command("bench", [this](std::istream& is) { bench(is); });
  register_command("speedtest", [this](std::istream& is) { benchmark(is); });
}

// Expects the stream to stand just after the command word. A word that is not registered is
// ignored without a message.
void UCIEngine::run_registered(const std::string& word, std::istream& args) {
  if (auto it = commands.find(word); it != commands.end()) it->second(args);
}

// Runs the list one command at a time and waits for each search, so the node totals need no
// overlap handling. The listener set here refers to local variables and must be replaced before
// the method returns.
void UCIEngine::bench(std::istream& args) {
  std::uint64_t last_nodes = 0, total = 0;
  engine.set_on_full_info([&](const Search::InfoFull& info) {
    // Each report overwrites the count, so after a search has ended this holds the figure from its
    // last report.
    last_nodes = info.nodes;
    sync_println(format_info_full(info, engine.get_options()["UCI_ShowWDL"].as_int() != 0));
  });

  const std::vector<std::string> commands = make_bench_commands(engine.get_position().fen(), args);
  // Counted in advance for the "n/total" progress line. The prefixes must select the same commands
  // as the token test in the loop, or the two numbers would disagree.
  const auto searches = std::count_if(commands.begin(), commands.end(), [](const std::string& c) {
    return starts_with(c, "go ") || starts_with(c, "eval");
  });

  std::int64_t start = now_ms();
  int count = 0;
  for (const auto& command : commands) {
    std::istringstream is(command);
    std::string token;
    is >> std::skipws >> token;

    if (token == "go" || token == "eval") {
      std::cerr << "\nPosition: " << ++count << '/' << searches << " (" << engine.get_position().fen() << ")" << std::endl;
      if (token == "go") {
        Search::LimitsType limits = read_go_limits(is);
        // Perft hands its node count back directly, without going through the listener.
        if (limits.perft)
          last_nodes = run_perft_command(limits);
        else {
          engine.go(limits);
          // The count is final only once the search has ended, so the wait must come before it is
          // added to the total.
          engine.wait_until_idle();
        }
        total += last_nodes;
        // Cleared so that a search without any report adds nothing, rather than the previous
        // search's count again.
        last_nodes = 0;
      } else
        run_registered("eval", is);
    } else if (token == "setoption")
      handle_setoption(is);
    else if (token == "position")
      run_registered("position", is);
    else if (token == "ucinewgame") {
      engine.reset_for_new_game();
      // Taken after the reset, so clearing the hash table is not timed. Everything up to the end
      // of the loop is, including later option changes.
      start = now_ms();
    }
  }

  const std::int64_t elapsed = now_ms() - start + 1;  // never zero
  print_debug_stats();
  std::cerr << bench_report(elapsed, total) << std::flush;
  init_search_update_listeners();
}

// Works in three phases: apply the plan's settings, run an unmeasured warm-up, then reset and run
// the whole plan with counting listeners. The empty listeners keep search output off the console
// meanwhile.
void UCIEngine::benchmark(std::istream& args) {
  engine.set_on_full_info([](const Search::InfoFull&) {});
  engine.set_on_iteration([](const InfoCurrMove&) {});
  engine.set_on_no_moves([](const InfoNoMoves&) {});
  engine.set_on_best_move([](std::string_view, std::string_view) {});
  engine.set_on_network_report([](std::string_view) {});

  const SpeedtestPlan plan = make_speedtest_plan(args);
  const auto searches = std::count_if(plan.commands.begin(), plan.commands.end(),
                                      [](const std::string& c) { return starts_with(c, "go "); });

  // The last element is written as a std::string because all elements of the braced list must have
  // one type.
  for (const std::string& setting : {"name Threads value " + std::to_string(plan.threads),
                                     "name Hash value " + std::to_string(plan.hash_mb),
                                     std::string("name UCI_Chess960 value false")}) {
    std::istringstream is(setting);
    handle_setoption(is);
  }

  // Runs one command of the plan; true when it was a search.
  auto run = [&](const std::string& command, const auto& before_search) {
    std::istringstream is(command);
    std::string token;
    is >> std::skipws >> token;
    if (token == "position")
      run_registered("position", is);
    else if (token == "ucinewgame")
      engine.reset_for_new_game();
    else if (token == "go") {
      // Called just before the search so that the progress line shows the position being worked
      // on.
      before_search();
      Search::LimitsType limits = read_go_limits(is);
      engine.go(limits);
      engine.wait_until_idle();
      return true;
    }
    return false;
  };

  // Warm-up: the first three searches of the plan, not measured.
  int warmup = 0;
  // run() stands first in the condition because it executes the command; the count is tested only
  // after a search. A plan with fewer than three searches simply ends the loop.
  for (const auto& command : plan.commands)
    if (run(command, [&] { std::cerr << "\rWarmup position " << ++warmup << "/3" << std::flush; }) &&
        warmup == 3)
      break;
  std::cerr << std::endl;

  // Drops what the warm-up left in the hash table, so the measured run starts from a cleared one.
  engine.reset_for_new_game();

  std::uint64_t last_nodes = 0, total_nodes = 0;
  std::int64_t search_start = 0, total_ns = 0;
  engine.set_on_full_info([&](const Search::InfoFull& info) { last_nodes = info.nodes; });
  // Timing from search start to best move leaves out position setup and the resets between games.
  engine.set_on_search_start([&] {
    search_start = now_ns();
    last_nodes = 0;
  });
  engine.set_on_best_move([&](std::string_view, std::string_view) {
    total_ns += now_ns() - search_start;
    total_nodes += last_nodes;
  });

  SpeedtestResult result;
  int position = 0;
  for (const auto& command : plan.commands)
    if (run(command, [&] { std::cerr << "\rPosition " << ++position << "/" << searches << std::flush; })) {
      // Read while the engine is idle and before the next "ucinewgame" can clear the table.
      const int single_search = engine.hashfull(0), single_game = engine.hashfull(999);
      result.hashfull_max_single = std::max(result.hashfull_max_single, single_search);
      result.hashfull_max_game = std::max(result.hashfull_max_game, single_game);
      result.hashfull_sum_single += single_search;
      result.hashfull_sum_game += single_game;
      ++result.readings;
    }

  print_debug_stats();
  std::cerr << std::endl;

  result.version = version_string();
  result.build = build_report();
  result.large_pages = has_large_pages();
  result.user_args = plan.user_args;
  result.filled_args = plan.filled_args;
  result.processors = engine.numa_config_text();
  result.threads = plan.threads;
  result.binding = engine.thread_binding_text();
  if (result.binding.empty()) result.binding = "none";
  result.hash_mb = plan.hash_mb;
  result.nodes = total_nodes;
  // Nanoseconds are summed first and rounded down once, so short searches lose nothing
  // individually. The minimum of 1 keeps the report's division defined.
  result.time_ms = std::max<std::int64_t>(1, total_ns / 1000000);
  std::cerr << speedtest_report(result) << std::flush;

  // The counting listeners refer to locals of this method, so they must be gone before it returns.
  init_search_update_listeners();
}

}  // namespace Tarnwick
