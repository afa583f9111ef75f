/*
 * Turns small sysfs text files and a few system calls into sets of processor numbers. The sysfs
 * readers share one path: numbered_entries lists a directory, read_first_line fetches one value
 * and parse_kernel_cpu_list expands it into a set. Unreadable files and malformed items are
 * dropped rather than reported, so callers see fewer entries instead of an error. Affinity,
 * processor count and the live source are function-local statics, computed on first use and
 * constant afterwards.
 */
#include "platform/system_topology.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace Tarnwick {

namespace {

// A missing file and an empty one both give nullopt; a file holding just a newline gives an empty
// string, which later parses to an empty set.
std::optional<std::string> read_first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line))
    return std::nullopt;
  return line;
}

// Directory entries named prefix + number, as (number, path), ascending.
std::vector<std::pair<std::uint64_t, std::filesystem::path>>
numbered_entries(const std::filesystem::path& dir, std::string_view prefix) {
  std::vector<std::pair<std::uint64_t, std::filesystem::path>> out;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
      continue;
    std::uint64_t n = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    // The whole rest of the name must be digits, so with prefix "cpu" the entry "cpu12" gives 12
    // while "cpufreq" is skipped.
    auto [end, err] = std::from_chars(first, last, n);
    if (err == std::errc() && end == last)
      out.emplace_back(n, it->path());
  }
  // Sorting by number puts cpu2 before cpu10; directory order is unspecified, and l3_domains
  // relies on the ascending order.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::set<ProcessorIndex>> read_process_cpus() {
  // The kernel answers EINVAL when the mask is smaller than its own, so the size doubles from 1024
  // up to 1,048,576 processors until the call succeeds. Other errors end the search at once.
  for (std::size_t count = 1024; count <= (std::size_t(1) << 20); count *= 2) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (!set)
      return std::nullopt;
    std::size_t bytes = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(bytes, set);
    if (sched_getaffinity(0, bytes, set) == 0) {
      std::set<ProcessorIndex> cpus;
      for (std::size_t i = 0; i < count; ++i)
        if (CPU_ISSET_S(i, bytes, set))
          cpus.insert(i);
      CPU_FREE(set);
      return cpus;
    }
    // Saved first because CPU_FREE may change errno.
    int error = errno;
    CPU_FREE(set);
    if (error != EINVAL)
      return std::nullopt;
  }
  return std::nullopt;
}

// An unknown or empty mask is reported as unrestricted. Otherwise the mask is compared with the
// online set: with "0-7" online, a mask of 0-3 is stored as a restriction, while a mask of 0-7
// leaves restricted_to empty.
ProcessAffinity detect_process_affinity() {
  ProcessAffinity affinity;
  auto cpus = read_process_cpus();
  if (!cpus || cpus->empty())
    return affinity;
  std::set<ProcessorIndex> online;
  if (auto line = read_first_line("/sys/devices/system/cpu/online"))
    online = parse_kernel_cpu_list(*line);
  else
    for (std::size_t i = 0; i < logical_processor_count(); ++i)
      online.insert(i);
  if (*cpus != online)
    affinity.restricted_to = std::move(*cpus);
  return affinity;
}

// Recorded during static initialisation, before the engine starts threads.
[[maybe_unused]] const ProcessAffinity& startup_affinity = get_process_affinity();

}  // namespace

const ProcessAffinity& get_process_affinity() {
  // Runs detection once, whichever caller comes first; later changes to the process's mask are not
  // seen.
  static const ProcessAffinity affinity = detect_process_affinity();
  return affinity;
}

std::size_t logical_processor_count() {
  static const std::size_t count = [] {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    std::size_t n = std::max<std::size_t>(std::thread::hardware_concurrency(),
                                          online > 0 ? std::size_t(online) : 0);
    // Both sources can report zero when they don't know, hence the floor of 1.
    return std::max<std::size_t>(n, 1);
  }();
  return count;
}

std::set<ProcessorIndex> parse_kernel_cpu_list(std::string_view text) {
  std::set<ProcessorIndex> cpus;
  // Succeeds only if digits fill the item once surrounding blanks are gone. The trimming matters
  // because from_chars skips no whitespace and a kernel line may end in a newline.
  auto number = [](std::string_view s, ProcessorIndex& out) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
      s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ')
      s.remove_prefix(1);
    auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && err == std::errc() && end == s.data() + s.size();
  };
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    std::size_t dash = item.find('-');
    ProcessorIndex first = 0, last = 0;
    if (dash == std::string_view::npos) {
      if (number(item, first))
        cpus.insert(first);
    } else if (number(item.substr(0, dash), first) && number(item.substr(dash + 1), last)) {
      // Both ends are included, so "10-11" adds 10 and 11; a reversed range such as "5-3" adds
      // nothing.
      for (ProcessorIndex c = first; c <= last; ++c)
        cpus.insert(c);
    }
  }
  return cpus;
}

const TopologySource& TopologySource::system() {
  static const TopologySource source{"/sys/devices/system", logical_processor_count(),
                                     get_process_affinity()};
  return source;
}

// A node whose cpulist can't be read is left out, but one with a blank list stays with an empty
// set, so callers must accept nodes without processors.
std::vector<std::pair<NodeIndex, std::set<ProcessorIndex>>> TopologySource::system_nodes() const {
  std::vector<std::pair<NodeIndex, std::set<ProcessorIndex>>> nodes;
  for (const auto& [n, dir] : numbered_entries(sysfs_root / "node", "node"))
    if (auto line = read_first_line(dir / "cpulist"))
      nodes.emplace_back(n, parse_kernel_cpu_list(*line));
  return nodes;
}

std::vector<std::set<ProcessorIndex>> TopologySource::l3_domains() const {
  std::vector<std::set<ProcessorIndex>> domains;
  for (const auto& [cpu, dir] : numbered_entries(sysfs_root / "cpu", "cpu")) {
    for (const auto& [index, cache] : numbered_entries(dir / "cache", "index")) {
      auto level = read_first_line(cache / "level");
      auto shared = read_first_line(cache / "shared_cpu_list");
      if (!level || !shared || *level != "3")
        continue;
      auto domain = parse_kernel_cpu_list(*shared);
      // Processors sharing a cache list the same set, so only its first appearance is kept. As
      // processors are visited in ascending order, that also fixes the order of the result.
      if (!domain.empty() && std::find(domains.begin(), domains.end(), domain) == domains.end())
        domains.push_back(std::move(domain));
    }
  }
  return domains;
}

}  // namespace Tarnwick
