// The machine's memory as the kernel reports it, read apart from the engine's
// own query, for the tests of sizes past it.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace Tarnwick::Test {

// MemTotal of /proc/meminfo in megabytes; 0 when it cannot be read.
inline std::uint64_t machine_memory_mb() {
  std::ifstream meminfo("/proc/meminfo");
  std::string label;
  std::uint64_t total_kb = 0;
  meminfo >> label >> total_kb;
  return label == "MemTotal:" ? total_kb / 1024 : 0;
}

}  // namespace Tarnwick::Test
