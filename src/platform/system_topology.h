// What the operating system tells us about processors: the logical processor
// count, the processors this process may run on, and the NUMA nodes and
// last-level caches read from sysfs. The source directory can be replaced so
// that other machines' layouts can be described in a test directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace Tarnwick {

using ProcessorIndex = std::uint64_t;
using NodeIndex = std::uint64_t;

// The processors the process may use, recorded once before any thread of
// ours exists. Absent when the process may use every processor.
struct ProcessAffinity {
  std::optional<std::set<ProcessorIndex>> restricted_to;
};

const ProcessAffinity& get_process_affinity();

// max(hardware concurrency, online processors), at least 1.
std::size_t logical_processor_count();

// Parses a kernel CPU list such as "0-3,8,10-11"; malformed parts are skipped.
std::set<ProcessorIndex> parse_kernel_cpu_list(std::string_view text);

// Where topology comes from. system() reads the live machine.
struct TopologySource {
  std::filesystem::path sysfs_root;  // the directory holding node/ and cpu/
  std::size_t processor_count = 1;   // used when no node directory exists
  ProcessAffinity affinity;

  static const TopologySource& system();

  // System NUMA nodes in ascending node number with their processors; empty
  // when sysfs has no node directory.
  std::vector<std::pair<NodeIndex, std::set<ProcessorIndex>>> system_nodes() const;

  // Sets of processors sharing a level-3 cache, in order of their lowest
  // processor; empty when sysfs describes no such cache.
  std::vector<std::set<ProcessorIndex>> l3_domains() const;
};

}  // namespace Tarnwick
