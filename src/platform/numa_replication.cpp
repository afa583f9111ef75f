/*
 * Objects register themselves on construction and unregister on destruction, and a configuration
 * change calls each registered one.
 */
#include "platform/numa_replication.h"

#include <cstdlib>

namespace Tarnwick {

NumaReplicatedBase::NumaReplicatedBase(NumaReplicationContext& context) : context(context) {
  context.attach(this);
}

NumaReplicatedBase::~NumaReplicatedBase() { context.detach(this); }

const NumaConfig& NumaReplicatedBase::get_numa_config() const { return context.get_numa_config(); }

NumaReplicationContext::~NumaReplicationContext() {
  if (!trackers.empty())
    std::exit(EXIT_FAILURE);
}

void NumaReplicationContext::attach(NumaReplicatedBase* object) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  trackers.insert(object);
}

void NumaReplicationContext::detach(NumaReplicatedBase* object) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  trackers.erase(object);
}

void NumaReplicationContext::set_numa_config(NumaConfig&& new_config) {
  // Must precede the callbacks, which read the new configuration through the context.
  config = std::move(new_config);
  std::set<NumaReplicatedBase*> objects;
  {
    // The set is copied so that callbacks run without the lock; one that attached or detached an
    // object would otherwise deadlock.
    std::lock_guard<std::mutex> lock(registry_mutex);
    objects = trackers;
  }
  for (NumaReplicatedBase* object : objects)
    object->on_numa_config_changed();
}

}  // namespace Tarnwick
