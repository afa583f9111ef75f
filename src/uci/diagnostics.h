// Identification of this build, the build report, the debug log that copies
// console traffic into a file, and the developer's debug statistics.
#pragma once

#include <cstdint>
#include <string>

namespace Tarnwick {

// "Velmora 5 dev-20261109-96646d8c"
std::string version_string();

// With uci false: the start-up banner ("... by <authors>"); with uci true:
// the text that follows "id name " (contains the "id author " line).
std::string identity_string(bool uci);

// The "compiler" report: five labelled lines (the last names the vector
// kernels the evaluation runs), each preceded by a line break, and a final
// line break.
std::string build_report();

// Opens, replaces or (with an empty path) closes the debug log. A file that
// cannot be opened ends the process with status 1.
void open_debug_log(const std::string& path);

// Recording hooks for instrumenting the engine while developing; no engine
// path calls them. Slots are 0..31.
void dbg_hit_on(bool condition, int slot = 0);
void dbg_mean_of(std::int64_t value, int slot = 0);
void dbg_stdev_of(std::int64_t value, int slot = 0);
void dbg_extremes_of(std::int64_t value, int slot = 0);
void dbg_correl_of(std::int64_t x, std::int64_t y, int slot = 0);

// Writes the recorded statistics to standard error (nothing when none).
void print_debug_stats();

}  // namespace Tarnwick
