// One read-only copy of a large object (the evaluation network) per NUMA
// node, created the first time a thread of that node asks for it. Each copy
// lives in a named shared-memory section, so that engine processes running
// the same executable with the same object on the same node share one
// physical copy; when sharing cannot be set up the node gets a private copy.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/hashing.h"
#include "platform/memory.h"
#include "platform/numa_replication.h"
#include "platform/shared_memory.h"

namespace Tarnwick {

// Names a node's copy: the same text for every process on the same system
// node, whatever its own configuration.
std::size_t replica_discriminator(const NumaConfig& engine_config, NodeIndex node,
                                  const TopologySource& source = TopologySource::system());

// Hash of the running executable's path.
std::size_t executable_hash();

// Status code of a replica as text: 0 "No allocation.", 1 "Local memory.",
// 2 "Shared memory.", anything else "Unknown status.".
std::string replica_status_text(int code);

inline constexpr const char* LOCAL_REPLICA_DETAIL =
  "Shared memory not supported by the OS. Local allocation fallback.";

// The content part of a copy's name: the object's own get_content_hash()
// when it has one, else a hash of its bytes.
template<typename T>
std::size_t content_hash_of(const T& object) {
  if constexpr (requires { object.get_content_hash(); })
    return std::size_t(object.get_content_hash());
  else
    return std::size_t(murmur_hash_64a(&object, sizeof(T)));
}

// One node's slot: empty, a shared section, or a private copy.
template<typename T>
class NetworkReplica {
 public:
  NetworkReplica() = default;
  explicit NetworkReplica(SharedNetworkRegion&& region) : content(std::move(region)) {}
  explicit NetworkReplica(LargePagePtr<T>&& local) : content(std::move(local)) {}

  const T* get() const {
    if (auto* region = std::get_if<SharedNetworkRegion>(&content))
      return region->is_valid() ? std::launder(static_cast<const T*>(region->data())) : nullptr;
    if (auto* local = std::get_if<LargePagePtr<T>>(&content))
      return local->get();
    return nullptr;
  }

  int status_code() const {
    if (auto* region = std::get_if<SharedNetworkRegion>(&content))
      return region->is_valid() ? 2 : 0;
    if (auto* local = std::get_if<LargePagePtr<T>>(&content))
      return *local ? 1 : 0;
    return 0;
  }

  std::optional<std::string> detail() const {
    if (auto* region = std::get_if<SharedNetworkRegion>(&content)) {
      if (region->is_valid())
        return std::nullopt;
      return region->get_error_message();
    }
    if (auto* local = std::get_if<LargePagePtr<T>>(&content))
      return std::string(*local ? LOCAL_REPLICA_DETAIL : "Not initialized");
    return std::nullopt;
  }

 private:
  std::variant<std::monostate, SharedNetworkRegion, LargePagePtr<T>> content;
};

template<typename T>
class LazyNumaReplicatedSystemWide : public NumaReplicatedBase {
 public:
  explicit LazyNumaReplicatedSystemWide(NumaReplicationContext& context)
      : NumaReplicatedBase(context) {}

  LazyNumaReplicatedSystemWide(NumaReplicationContext& context, AlignedPtr<T>&& source)
      : NumaReplicatedBase(context) {
    prepare_replicate_from(std::move(source));
  }

  // Replaces every copy by copies of source, which is freed afterwards.
  // Only while no thread reads the copies.
  void prepare_replicate_from(AlignedPtr<T>&& source) {
    slots.clear();
    const NumaConfig& config = get_numa_config();
    slots.resize(std::max<std::size_t>(config.num_nodes(), 1));
    for (auto& slot : slots)
      slot = std::make_unique<Slot>();
    if (config.num_nodes() <= 1 && !config.has_custom_affinity())
      install(0, create_replica(0, *source));
    else
      config.execute_on_numa_node(0, [&] { install(0, create_replica(0, *source)); });
  }

  // The copy of the given node, created on a thread of that node the first
  // time it is asked for. Nodes beyond the configuration get the first copy.
  const T& ensure_present(NodeIndex node) const {
    assert(!slots.empty() && slots[0]->ready.load());
    if (node >= slots.size())
      node = 0;
    if (const T* ready = slots[node]->ready.load(std::memory_order_acquire))
      return *ready;
    std::lock_guard<std::mutex> lock(creation_mutex);
    if (const T* ready = slots[node]->ready.load(std::memory_order_acquire))
      return *ready;
    const T& source = *slots[0]->ready.load(std::memory_order_acquire);
    get_numa_config().execute_on_numa_node(node,
                                           [&] { install(node, create_replica(node, source)); });
    return *slots[node]->ready.load(std::memory_order_acquire);
  }

  const T& operator[](NodeIndex node) const { return ensure_present(node); }

  // The first copy, for every use not tied to a node.
  const T& operator*() const { return ensure_present(0); }
  const T* operator->() const { return &ensure_present(0); }

  // A private, 64-byte-aligned copy of the first copy, to change and then
  // install with prepare_replicate_from.
  AlignedPtr<T> clone_first() const { return make_unique_aligned<T>(ensure_present(0)); }

  // (status code, detail) per node.
  std::vector<std::pair<int, std::optional<std::string>>> get_status_and_errors() const {
    std::vector<std::pair<int, std::optional<std::string>>> out;
    for (const auto& slot : slots)
      out.emplace_back(slot->replica.status_code(), slot->replica.detail());
    return out;
  }

  // "Network replica <i>: <status>[ <detail>]" for i = 1, 2, ...
  std::vector<std::string> replica_report_lines() const {
    std::vector<std::string> lines;
    std::size_t i = 0;
    for (const auto& [code, detail] : get_status_and_errors()) {
      std::string line =
        "Network replica " + std::to_string(++i) + ": " + replica_status_text(code);
      if (detail)
        line += " " + *detail;
      lines.push_back(std::move(line));
    }
    return lines;
  }

  void on_numa_config_changed() override {
    if (slots.empty() || !slots[0]->ready.load())
      return;
    prepare_replicate_from(clone_first());
  }

 private:
  struct Slot {
    NetworkReplica<T> replica;
    std::atomic<const T*> ready{nullptr};  // published once the copy is complete
  };

  NetworkReplica<T> create_replica(NodeIndex node, const T& source) const {
    if constexpr (std::is_trivially_copyable_v<T>) {
      std::string name = shared_section_name(
        content_hash_of(source), executable_hash(), replica_discriminator(get_numa_config(), node));
      auto region = SharedNetworkRegion::open_or_create(name, sizeof(T), &source);
      if (region.is_valid())
        return NetworkReplica<T>(std::move(region));
    }
    void* mem = aligned_alloc_large_or_exit(sizeof(T));
    return NetworkReplica<T>(LargePagePtr<T>(new (mem) T(source)));
  }

  void install(NodeIndex node, NetworkReplica<T>&& replica) const {
    slots[node]->replica = std::move(replica);
    slots[node]->ready.store(slots[node]->replica.get(), std::memory_order_release);
  }

  // Slots are created lazily from const accessors; the vector itself only
  // changes in prepare_replicate_from.
  mutable std::vector<std::unique_ptr<Slot>> slots;
  mutable std::mutex creation_mutex;
};

}  // namespace Tarnwick
