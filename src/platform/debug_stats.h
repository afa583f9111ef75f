// The developer's debug statistics: recording hooks for instrumenting any
// part of the engine while developing (no engine path calls them) and the
// report of what they recorded. Slots are 0..31.
#pragma once

#include <cstdint>

namespace Tarnwick {

void dbg_hit_on(bool condition, int slot = 0);
void dbg_mean_of(std::int64_t value, int slot = 0);
void dbg_stdev_of(std::int64_t value, int slot = 0);
void dbg_extremes_of(std::int64_t value, int slot = 0);
void dbg_correl_of(std::int64_t x, std::int64_t y, int slot = 0);

// Writes the recorded statistics to standard error (nothing when none).
void print_debug_stats();

}  // namespace Tarnwick
