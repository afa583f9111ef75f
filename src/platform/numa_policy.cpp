/*
 * Turns the setting's text into a configuration, decides from the same text and the resulting
 * configuration whether to bind, and formats the outcome. The value has to be kept after parsing,
 * because the configuration alone does not tell "system" from "auto".
 */
#include "platform/numa_policy.h"

namespace Tarnwick {

std::optional<NumaConfig> numa_config_from_policy(const std::string& value) {
  if (value == "auto" || value == "system")
    return NumaConfig::from_system(ENGINE_DETECTION_POLICY, true);
  if (value == "hardware")
    return NumaConfig::from_system(ENGINE_DETECTION_POLICY, false);
  if (value == "none")
    return NumaConfig::single_node_config();
  return NumaConfig::parse_node_list(value);
}

std::string invalid_numa_policy_text(const std::string& value) {
  return "NumaPolicy: invalid value '" + value + "', keeping previous config.";
}

bool numa_binding_enabled(const std::string& policy, const NumaConfig& config,
                          std::size_t thread_count) {
  if (policy == "none")
    return false;
  // "system" selects the same configuration as "auto" but binds regardless of thread count. Custom
  // affinity forces binding under "auto" too.
  if (policy != "auto" || config.has_custom_affinity())
    return true;
  return config.binding_advised(thread_count);
}

std::string thread_binding_text(const NumaConfig& config,
                                const std::vector<NodeIndex>& bound_nodes) {
  if (bound_nodes.empty())
    return {};
  std::vector<std::size_t> counts(config.num_nodes(), 0);
  // Indexes beyond the configuration are left out of the counts. Two nodes of 16 with 8 threads
  // each give "8/16:8/16".
  for (NodeIndex n : bound_nodes)
    if (n < counts.size())
      ++counts[n];
  std::string text;
  for (NodeIndex n = 0; n < config.num_nodes(); ++n) {
    if (n)
      text += ':';
    text += std::to_string(counts[n]) + '/' + std::to_string(config.node_size(n));
  }
  return text;
}

std::string thread_allocation_text(std::size_t thread_count, const std::string& binding_text) {
  std::string text =
    "Using " + std::to_string(thread_count) + (thread_count > 1 ? " threads" : " thread");
  if (!binding_text.empty())
    text += " with NUMA node thread binding: " + binding_text;
  return text;
}

}  // namespace Tarnwick
