// The engine's NUMA context: the current configuration and the objects that
// keep one copy per node and must rebuild when the configuration changes.
#pragma once

#include <mutex>
#include <set>

#include "platform/numa_config.h"

namespace Tarnwick {

class NumaReplicationContext;

class NumaReplicatedBase {
 public:
  explicit NumaReplicatedBase(NumaReplicationContext& context);
  NumaReplicatedBase(const NumaReplicatedBase&) = delete;
  NumaReplicatedBase& operator=(const NumaReplicatedBase&) = delete;
  virtual ~NumaReplicatedBase();

  virtual void on_numa_config_changed() = 0;

  const NumaConfig& get_numa_config() const;

 protected:
  NumaReplicationContext& context;
};

class NumaReplicationContext {
 public:
  explicit NumaReplicationContext(NumaConfig&& config) : config(std::move(config)) {}
  NumaReplicationContext(const NumaReplicationContext&) = delete;
  NumaReplicationContext& operator=(const NumaReplicationContext&) = delete;

  // Replicated objects must be gone by now; a leftover ends the process with 1.
  ~NumaReplicationContext();

  void attach(NumaReplicatedBase* object);
  void detach(NumaReplicatedBase* object);

  // Installs the configuration and has every replicated object rebuild.
  void set_numa_config(NumaConfig&& config);
  const NumaConfig& get_numa_config() const { return config; }

 private:
  NumaConfig config;
  std::mutex registry_mutex;
  std::set<NumaReplicatedBase*> trackers;
};

}  // namespace Tarnwick
