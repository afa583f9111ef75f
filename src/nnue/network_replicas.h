// The network as the search threads see it: one read-only copy per NUMA node.
#pragma once

#include "nnue/network.h"
#include "platform/numa_replicated_system_wide.h"

namespace Tarnwick::Eval::NNUE {

using NetworkReplicas = LazyNumaReplicatedSystemWide<Network>;

}  // namespace Tarnwick::Eval::NNUE
