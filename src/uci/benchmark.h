// "bench" and "speedtest": fixed lists of ordinary commands run through the
// command loop's handlers, with totals reported on standard error.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace Tarnwick {

// bench [hash] [threads] [limit] [default|current|<file>] [limit type]
// The command lines to execute; a position file that cannot be opened ends
// the process with status 1.
std::vector<std::string> make_bench_commands(const std::string& current_fen, std::istream& is);

struct SpeedtestPlan {
  std::int32_t hash_mb = 0;
  std::int32_t threads = 0;
  std::vector<std::string> commands;
  std::string user_args;    // the given arguments, as limited, blank-separated
  std::string filled_args;  // threads, hash and seconds actually used
};

using GameSet = std::vector<std::vector<std::string>>;

// speedtest [threads] [hash MiB] [seconds]; out-of-range values are limited
// with a notice on standard error. The games default to the built-in set.
SpeedtestPlan make_speedtest_plan(std::istream& is);
SpeedtestPlan make_speedtest_plan(std::istream& is, const GameSet& games);

// The closing lines of "bench".
std::string bench_report(std::int64_t elapsed_ms, std::uint64_t nodes);

struct SpeedtestResult {
  std::string version;
  std::string build;  // the "compiler" report
  bool large_pages = false;
  std::string user_args, filled_args;
  std::string processors;  // NUMA node list
  std::int32_t threads = 0;
  std::string binding;  // thread binding text, "none" when unbound
  std::int32_t hash_mb = 0;
  int hashfull_max_single = 0, hashfull_max_game = 0;
  std::int64_t hashfull_sum_single = 0, hashfull_sum_game = 0;
  std::int64_t readings = 0;
  std::uint64_t nodes = 0;
  std::int64_t time_ms = 1;
};

// The "speedtest" report.
std::string speedtest_report(const SpeedtestResult& r);

}  // namespace Tarnwick
