// The machine as a list of NUMA nodes, each a set of logical processors:
// detected from the system, parsed from a node list, or one node holding
// every processor. Knows how to spread threads over its nodes and how to
// bind a thread to one of them.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_topology.h"

namespace Tarnwick {

struct DetectionPolicy {
  enum Kind { SYSTEM_NODES = 0, L3_DOMAINS = 1, L3_DOMAINS_GROUPED = 2 };
  Kind kind = SYSTEM_NODES;
  std::size_t group_size = 0;  // the largest merged domain for L3_DOMAINS_GROUPED
};

// What the engine uses: last-level-cache domains merged up to 32 processors.
inline constexpr DetectionPolicy ENGINE_DETECTION_POLICY{DetectionPolicy::L3_DOMAINS_GROUPED, 32};

class NumaConfig {
 public:
  NumaConfig() = default;

  static NumaConfig from_system(const DetectionPolicy& policy, bool respect_affinity = true,
                                const TopologySource& source = TopologySource::system());

  // Nodes separated by ':', each a ','-separated list of processors or
  // inclusive ranges "a-b". Nothing when the text names no processor or
  // names one twice.
  static std::optional<NumaConfig> parse_node_list(std::string_view text);

  // One node with processors 0 .. processor_count - 1.
  static NumaConfig single_node_config(std::size_t processor_count = logical_processor_count());

  // False when the processor already belongs to a node; otherwise adds it,
  // creating empty nodes up to the given index.
  bool assign_cpu(NodeIndex node, ProcessorIndex cpu);

  // Such as "0-7,16:8-15".
  std::string node_list_text() const;

  bool binding_advised(std::size_t thread_count) const;
  std::vector<NodeIndex> spread_threads_over_nodes(std::size_t thread_count) const;

  // Restricts the calling thread to the node's processors; exits the
  // process with 1 when the node does not exist or binding fails.
  void bind_calling_thread(NodeIndex node) const;

  // Runs f on a new thread bound to the node and waits for it.
  void execute_on_numa_node(NodeIndex node, const std::function<void()>& f) const;

  std::size_t num_nodes() const { return nodes.size(); }
  std::size_t node_size(NodeIndex node) const { return nodes[node].size(); }
  const std::set<ProcessorIndex>& processors_of(NodeIndex node) const { return nodes[node]; }
  std::optional<NodeIndex> node_of(ProcessorIndex cpu) const;
  bool has_custom_affinity() const { return custom_affinity; }

  bool operator==(const NumaConfig& other) const = default;

 private:
  void split_at_processor_groups();
  void remove_empty_nodes();

  std::vector<std::set<ProcessorIndex>> nodes;
  std::map<ProcessorIndex, NodeIndex> node_of_processor;
  ProcessorIndex highest_processor = 0;
  bool custom_affinity = false;
};

// Called first thing by a search thread: binds it to its node when it has one.
class OptionalThreadToNumaNodeBinder {
 public:
  explicit OptionalThreadToNumaNodeBinder(NodeIndex node) : node(node) {}
  OptionalThreadToNumaNodeBinder(const NumaConfig& config, NodeIndex node)
      : config(&config), node(node) {}

  // Returns the node whose data the thread should use.
  NodeIndex operator()() const {
    if (config)
      config->bind_calling_thread(node);
    return node;
  }

 private:
  const NumaConfig* config = nullptr;
  NodeIndex node;
};

}  // namespace Tarnwick
