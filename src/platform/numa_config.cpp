/*
 * Turns system topology or a node-list string into numbered processor sets, then uses those sets
 * to place and bind threads. Both from_system and parse_node_list fill the configuration through
 * assign_cpu, which keeps the node sets, the reverse map and the highest processor number in step.
 * Detection then passes its result through two rebuilding steps that renumber the nodes, so an
 * index is meaningful only for the finished configuration. Bad text yields an empty optional,
 * while a failed binding ends the process.
 */
#include "platform/numa_config.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>

namespace Tarnwick {

namespace {

// Nodes never straddle a block of 64 processor numbers, so that every node
// can be described by one 64-bit processor mask.
constexpr ProcessorIndex PROCESSOR_GROUP_SIZE = 64;

// Keeps empty pieces: "0-3::8" split at ':' gives "0-3", "" and "8", and empty text gives one
// empty piece. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = text.find(sep, start);
    parts.push_back(text.substr(start, pos == std::string_view::npos ? pos : pos - start));
    if (pos == std::string_view::npos)
      return parts;
    start = pos + 1;
  }
}

// A decimal unsigned number, optionally followed by whitespace only.
std::optional<ProcessorIndex> parse_processor(std::string_view text) {
  if (text.empty() || text.front() == '-')
    return std::nullopt;
  // strtoull needs a terminated string, which a string_view does not promise. errno is cleared
  // first because strtoull sets it on overflow but does not reset it on success.
  std::string s(text);
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(s.c_str(), &end, 10);
  if (end == s.c_str() || errno == ERANGE)
    return std::nullopt;
  for (const char* p = end; *p; ++p)
    if (!std::isspace(static_cast<unsigned char>(*p)))
      return std::nullopt;
  return ProcessorIndex(value);
}

bool allows(const std::set<ProcessorIndex>* allowed, ProcessorIndex cpu) {
  return !allowed || allowed->count(cpu);
}

}  // namespace

NumaConfig NumaConfig::from_system(const DetectionPolicy& policy, bool respect_affinity,
                                   const TopologySource& source) {
  // A null pointer means no restriction, so allows() then accepts every processor.
  const std::set<ProcessorIndex>* allowed =
    respect_affinity && source.affinity.restricted_to ? &*source.affinity.restricted_to : nullptr;

  NumaConfig cfg;
  bool from_domains = false;

  if (policy.kind != DetectionPolicy::SYSTEM_NODES) {
    // With a limit of 0 the merge below does nothing, since two non-empty domains cannot add up to
    // 0.
    std::size_t limit =
      policy.kind == DetectionPolicy::L3_DOMAINS_GROUPED ? policy.group_size : 0;
    // The default policy is SYSTEM_NODES, so this call skips the domain branch and the recursion
    // stops after one level. Its nodes are already split at processor groups, which keeps domains
    // starting in different groups from being merged.
    NumaConfig system = from_system(DetectionPolicy{}, respect_affinity, source);

    // Domains tagged with the system node of their lowest processor.
    std::map<NodeIndex, std::vector<std::set<ProcessorIndex>>> by_node;
    for (const auto& domain : source.l3_domains()) {
      std::set<ProcessorIndex> cpus;
      for (ProcessorIndex c : domain)
        if (allows(allowed, c))
          cpus.insert(c);
      if (cpus.empty())
        continue;
      by_node[system.node_of(*cpus.begin()).value_or(0)].push_back(std::move(cpus));
    }

    for (auto& [node, domains] : by_node) {
      // Only neighbours in the list are joined, and passes repeat until one changes nothing. With
      // a limit of 32, four domains of 8 become 16, 16 in the first pass and 32 in the second.
      for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t j = 0; j + 1 < domains.size(); ++j)
          if (domains[j].size() + domains[j + 1].size() <= limit) {
            domains[j].insert(domains[j + 1].begin(), domains[j + 1].end());
            domains.erase(domains.begin() + std::ptrdiff_t(j) + 1);
            merged = true;
          }
      }
      for (const auto& domain : domains) {
        // Read once before the loop, because the first assign_cpu call grows the list.
        NodeIndex n = cfg.nodes.size();
        for (ProcessorIndex c : domain)
          cfg.assign_cpu(n, c);
      }
      from_domains = true;
    }
  }

  // Also reached when domains were requested but none held a usable processor.
  if (!from_domains) {
    auto system_nodes = source.system_nodes();
    if (system_nodes.empty()) {
      // No NUMA information: one node holding every processor.
      for (ProcessorIndex c = 0; c < source.processor_count; ++c)
        if (allows(allowed, c))
          cfg.assign_cpu(0, c);
    } else {
      for (const auto& [node, cpus] : system_nodes)
        for (ProcessorIndex c : cpus)
          if (allows(allowed, c))
            cfg.assign_cpu(node, c);
    }
  }

  cfg.split_at_processor_groups();
  cfg.remove_empty_nodes();

  // Nothing matched what the process may use (inconsistent system data):
  // rather than work with no node at all, take the usable processors as one.
  if (cfg.nodes.empty()) {
    if (allowed)
      for (ProcessorIndex c : *allowed)
        cfg.assign_cpu(0, c);
    else
      cfg = single_node_config(source.processor_count);
  }

  // Set after the fallback, which may replace cfg as a whole. The flag makes binding_advised
  // answer true for any thread count.
  if (!respect_affinity)
    cfg.custom_affinity = true;
  return cfg;
}

// Unreadable items are skipped, but a repeated processor rejects the whole text: "0-3,x:8" gives
// two nodes, while "0-3:3" gives nothing.
std::optional<NumaConfig> NumaConfig::parse_node_list(std::string_view text) {
  NumaConfig cfg;
  NodeIndex next_node = 0;
  bool any = false;

  for (std::string_view piece : split(text, ':')) {
    std::vector<ProcessorIndex> cpus;
    for (std::string_view item : split(piece, ',')) {
      if (item.empty())
        continue;
      auto parts = split(item, '-');
      if (parts.size() == 1) {
        if (auto c = parse_processor(parts[0]))
          cpus.push_back(*c);
      } else if (parts.size() == 2) {
        auto first = parse_processor(parts[0]);
        auto last = parse_processor(parts[1]);
        // A reversed range such as "7-4" adds nothing, and one range can name at most 1048576
        // processors. Counting the offset rather than the processor lets the loop end even when
        // the last number is the largest possible.
        if (first && last && *last - *first <= 0xFFFFF)
          for (ProcessorIndex i = 0; i <= *last - *first; ++i)
            cpus.push_back(*first + i);
      }
    }
    // A piece without processors uses up no node number, so "0-3::8" yields nodes 0 and 1.
    if (cpus.empty())
      continue;
    for (ProcessorIndex c : cpus)
      if (!cfg.assign_cpu(next_node, c))
        return std::nullopt;
    ++next_node;
    any = true;
  }

  if (!any)
    return std::nullopt;
  cfg.custom_affinity = true;
  return cfg;
}

NumaConfig NumaConfig::single_node_config(std::size_t processor_count) {
  NumaConfig cfg;
  for (ProcessorIndex c = 0; c < std::max<std::size_t>(processor_count, 1); ++c)
    cfg.assign_cpu(0, c);
  return cfg;
}

// The first owner of a processor keeps it; from_system ignores the result and relies on that.
bool NumaConfig::assign_cpu(NodeIndex node, ProcessorIndex cpu) {
  if (node_of_processor.count(cpu))
    return false;
  if (node >= nodes.size())
    nodes.resize(node + 1);
  nodes[node].insert(cpu);
  node_of_processor[cpu] = node;
  highest_processor = std::max(highest_processor, cpu);
  return true;
}

std::optional<NodeIndex> NumaConfig::node_of(ProcessorIndex cpu) const {
  auto it = node_of_processor.find(cpu);
  if (it == node_of_processor.end())
    return std::nullopt;
  return it->second;
}

// Sets iterate in ascending order, so a change of group means the previous one is finished. A node
// holding 0-127 becomes 0-63 and 64-127.
void NumaConfig::split_at_processor_groups() {
  NumaConfig out;
  out.custom_affinity = custom_affinity;
  NodeIndex next = 0;
  for (const auto& node : nodes) {
    std::optional<ProcessorIndex> group;
    for (ProcessorIndex c : node) {
      if (group && *group != c / PROCESSOR_GROUP_SIZE)
        ++next;
      group = c / PROCESSOR_GROUP_SIZE;
      out.assign_cpu(next, c);
    }
    if (group)
      ++next;
  }
  *this = std::move(out);
}

void NumaConfig::remove_empty_nodes() {
  NumaConfig out;
  out.custom_affinity = custom_affinity;
  for (const auto& node : nodes) {
    if (node.empty())
      continue;
    NodeIndex n = out.nodes.size();
    for (ProcessorIndex c : node)
      out.assign_cpu(n, c);
  }
  *this = std::move(out);
}

std::string NumaConfig::node_list_text() const {
  std::string text;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    if (n)
      text += ':';
    bool first_run = true;
    // Each pass consumes one run of consecutive numbers: {0,1,2,5} gives "0-2,5".
    for (auto it = nodes[n].begin(); it != nodes[n].end();) {
      ProcessorIndex start = *it, end = start;
      for (++it; it != nodes[n].end() && *it == end + 1; ++it)
        end = *it;
      if (!first_run)
        text += ',';
      first_run = false;
      text += std::to_string(start);
      if (end != start)
        text += '-' + std::to_string(end);
    }
  }
  return text;
}

bool NumaConfig::binding_advised(std::size_t thread_count) const {
  if (custom_affinity)
    return true;
  if (thread_count <= 1)
    return false;
  std::size_t largest = 0;
  for (const auto& node : nodes)
    largest = std::max(largest, node.size());
  // Nodes at or below 60% of the largest are not counted. For sizes 16, 16 and 8 the count is 2,
  // so binding is advised from 8 threads on.
  std::size_t sizeable = 0;
  for (const auto& node : nodes)
    if (double(node.size()) / double(largest) > 0.6)
      ++sizeable;
  return (thread_count > largest / 2 || thread_count >= 4 * sizeable) && nodes.size() > 1;
}

// Greedy: each thread goes to the node that would be least full with it added, and ties go to the
// lower index. For nodes of 8 and 4 processors the first three threads go to 0, 0 and 1.
std::vector<NodeIndex> NumaConfig::spread_threads_over_nodes(std::size_t thread_count) const {
  if (nodes.size() == 1)
    return std::vector<NodeIndex>(thread_count, 0);
  std::vector<std::size_t> occupation(nodes.size(), 0);
  std::vector<NodeIndex> assignment;
  assignment.reserve(thread_count);
  for (std::size_t t = 0; t < thread_count; ++t) {
    NodeIndex best = 0;
    float best_fill = 0;
    for (NodeIndex n = 0; n < nodes.size(); ++n) {
      float fill = float(occupation[n] + 1) / float(nodes[n].size());
      if (n == 0 || fill < best_fill) {
        best = n;
        best_fill = fill;
      }
    }
    assignment.push_back(best);
    ++occupation[best];
  }
  return assignment;
}

namespace {

// A node list that names processors the machine does not have (NumaPolicy
// "0-3:500-503" on a smaller machine) fails here; the GUI sees why.
// Nodes count from 0 in the order of the configuration's list.
[[noreturn]] void binding_failed(NodeIndex node, const std::string& list, const std::string& reason) {
  std::cerr << "Failed to bind a thread to NUMA node " << node << " of " << list << ": " << reason << std::endl;
  std::exit(EXIT_FAILURE);
}

}  // namespace

void NumaConfig::bind_calling_thread(NodeIndex node) const {
  if (node >= nodes.size() || nodes[node].empty())
    binding_failed(node, node_list_text(), "no such node");
  // The mask is sized from the highest processor number in the configuration, as a fixed cpu_set_t
  // covers only 1024.
  std::size_t count = highest_processor + 1;
  cpu_set_t* set = CPU_ALLOC(count);
  if (!set)
    binding_failed(node, node_list_text(), "out of memory");
  std::size_t bytes = CPU_ALLOC_SIZE(count);
  CPU_ZERO_S(bytes, set);
  for (ProcessorIndex c : nodes[node])
    CPU_SET_S(c, bytes, set);
  // Returns the error number directly instead of setting errno.
  int result = pthread_setaffinity_np(pthread_self(), bytes, set);
  CPU_FREE(set);
  if (result != 0)
    binding_failed(node, node_list_text(), std::system_category().message(result));
  sched_yield();
}

// A separate thread takes the binding, so the caller's own affinity stays as it was. Capturing f
// by reference works because join comes before the return. f must not throw: an exception leaving
// the worker terminates the process, and the catch here sees only errors from starting or joining
// the thread.
void NumaConfig::execute_on_numa_node(NodeIndex node, const std::function<void()>& f) const {
  try {
    std::thread worker([this, node, &f] {
      bind_calling_thread(node);
      f();
    });
    worker.join();
  } catch (const std::system_error&) {
    std::cerr << "Failed to execute function on NUMA node" << std::endl;
    std::exit(EXIT_FAILURE);
  }
}

}  // namespace Tarnwick
