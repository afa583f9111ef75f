// A named section of shared memory holding one copy of a read-only object,
// shared by every process of the same user that opens the same name.
//
// The section is a POSIX shared-memory object of the object's size plus an
// int32 ready flag. A companion lock object (the name with "$mutex")
// serialises filling, attaching and releasing between processes; it is an
// advisory file lock, so a process that dies while holding it releases it.
// Every attached process holds a shared lock on the section for as long as
// it keeps its view; the last one to leave removes both names, so nothing
// outlives the processes that use it. Both objects are created owner-only,
// and objects with other owners or wider permissions are refused.
#pragma once

#include <cstddef>
#include <string>

namespace Tarnwick {

enum class SharedStatus {
  SUCCESS = 0,
  FILE_MAPPING_ERROR = 2,
  MAP_VIEW_ERROR = 3,
  MUTEX_CREATE_ERROR = 4,
  MUTEX_WAIT_ERROR = 5,
  MUTEX_RELEASE_ERROR = 6,
  NOT_INITIALIZED = 7,
};

// The message a region in this state reports (empty for success).
std::string shared_status_message(SharedStatus status, const std::string& detail);

// Removes the names of the sections this process is attached to that no other
// process uses. Runs at exit(); a fatal path that leaves through _Exit (to
// skip static destructors under running threads) calls it first, or the
// sections would stay in /dev/shm after the process.
void remove_unused_shared_sections();

// "/tw_<content>$<executable>$<discriminator>"
std::string shared_section_name(std::size_t content_hash, std::size_t executable_hash,
                                std::size_t discriminator);

class SharedNetworkRegion {
 public:
  SharedNetworkRegion() = default;
  SharedNetworkRegion(SharedNetworkRegion&& other) noexcept;
  SharedNetworkRegion& operator=(SharedNetworkRegion&& other) noexcept;
  SharedNetworkRegion(const SharedNetworkRegion&) = delete;
  SharedNetworkRegion& operator=(const SharedNetworkRegion&) = delete;
  ~SharedNetworkRegion();

  // Attaches to the section of that name, or creates it; copies object_size
  // bytes from source into it unless some process already did.
  static SharedNetworkRegion open_or_create(const std::string& name, std::size_t object_size,
                                            const void* source);

  bool is_valid() const { return status == SharedStatus::SUCCESS; }
  std::string get_error_message() const { return shared_status_message(status, detail); }
  const void* data() const { return view; }

 private:
  void release() noexcept;

  void* view = nullptr;
  std::size_t mapped_size = 0;
  int section_fd = -1;
  std::string name;
  SharedStatus status = SharedStatus::NOT_INITIALIZED;
  std::string detail;
};

}  // namespace Tarnwick
