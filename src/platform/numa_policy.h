// The "NumaPolicy" setting: which configuration a value selects, whether
// search threads get bound to nodes, and the texts that report it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/numa_config.h"

namespace Tarnwick {

// "auto"/"system": detected nodes within the process affinity; "hardware":
// detected nodes ignoring it; "none": one node; anything else: a node list.
// Nothing for a node list that does not parse.
std::optional<NumaConfig> numa_config_from_policy(const std::string& value);

// What the option reports for a value it rejects.
std::string invalid_numa_policy_text(const std::string& value);

// Never for "none"; always for values other than "auto" or a configuration
// with custom affinity; for "auto" only when binding is advised.
bool numa_binding_enabled(const std::string& policy, const NumaConfig& config,
                          std::size_t thread_count);

// For every node, "<threads bound to it>/<its processors>", joined by ':';
// empty when no thread is bound.
std::string thread_binding_text(const NumaConfig& config,
                                const std::vector<NodeIndex>& bound_nodes);

// "Using N thread(s)" plus " with NUMA node thread binding: " and the
// binding text when there is one.
std::string thread_allocation_text(std::size_t thread_count, const std::string& binding_text);

}  // namespace Tarnwick
