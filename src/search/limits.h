// Limits of one search, parsed from the "go" command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"

namespace Tarnwick::Search {

struct LimitsType {
  std::vector<std::string> searchmoves;  // lower-cased move texts
  std::int64_t time[COLOR_NB] = {0, 0};  // wtime, btime (ms)
  std::int64_t inc[COLOR_NB] = {0, 0};   // winc, binc (ms)
  std::int64_t nodes_time = 0;           // set by time management in nodes-time mode
  std::int64_t movetime = 0;
  std::int64_t start_time = 0;           // monotonic ms when parsing began
  std::int32_t movestogo = 0;
  std::int32_t depth = 0;
  std::int32_t mate = 0;
  std::int32_t perft = 0;
  std::int32_t infinite = 0;
  std::uint64_t nodes = 0;
  bool ponder_mode = false;

  // Time management is in use when either side has a clock.
  bool use_time_management() const { return time[WHITE] != 0 || time[BLACK] != 0; }
};

}  // namespace Tarnwick::Search
