/*
 * Computes the hashes that go into a replica's shared-section name and words its status.
 */
#include "platform/numa_replicated_system_wide.h"

#include "platform/executable_path.h"

namespace Tarnwick {

std::size_t replica_discriminator(const NumaConfig& engine_config, NodeIndex node,
                                  const TopologySource& source) {
  // Detected without regard to affinity, so that processes with different restrictions hash the
  // same layout. The node's lowest processor picks the system node, giving text such as
  // "0-7:8-15$1".
  NumaConfig system = NumaConfig::from_system(DetectionPolicy{}, false, source);
  NodeIndex system_node = 0;
  if (node < engine_config.num_nodes() && engine_config.node_size(node) > 0)
    system_node = system.node_of(*engine_config.processors_of(node).begin()).value_or(0);
  return std::size_t(
    murmur_hash_64a(system.node_list_text() + "$" + std::to_string(system_node)));
}

std::size_t executable_hash() {
  static const std::size_t hash = std::size_t(murmur_hash_64a(executable_path()));
  return hash;
}

std::string replica_status_text(int code) {
  switch (code) {
  case 0 : return "No allocation.";
  case 1 : return "Local memory.";
  case 2 : return "Shared memory.";
  default : return "Unknown status.";
  }
}

}  // namespace Tarnwick
