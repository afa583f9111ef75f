#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace Tarnwick {

namespace {

using ReadyFlag = std::int32_t;

std::string error_text(int error) { return error ? std::string(std::strerror(error)) : std::string(); }

std::string lock_name_of(const std::string& name) { return name + "$mutex"; }

// Only objects that belong to us and nobody else can read are trusted.
bool owned_privately(int fd, int& error) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = errno;
    return false;
  }
  if (st.st_uid != geteuid() || (st.st_mode & 077)) {
    error = EACCES;
    return false;
  }
  return true;
}

int lock_retrying(int fd, int operation) {
  int r;
  while ((r = flock(fd, operation)) != 0 && errno == EINTR) {}
  return r;
}

// Opens (creating if needed) the lock object and locks it exclusively.
// Returns its descriptor, or -1 with status and error set.
int acquire_name_lock(const std::string& lock_name, SharedStatus& status, int& error) {
  for (;;) {
    int fd = shm_open(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      status = SharedStatus::MUTEX_CREATE_ERROR;
      error = errno;
      return -1;
    }
    if (!owned_privately(fd, error)) {
      close(fd);
      status = SharedStatus::MUTEX_CREATE_ERROR;
      return -1;
    }
    struct stat st;
    if (lock_retrying(fd, LOCK_EX) != 0 || fstat(fd, &st) != 0) {
      error = errno;
      close(fd);
      status = SharedStatus::MUTEX_WAIT_ERROR;
      return -1;
    }
    if (st.st_nlink > 0)
      return fd;
    // The last user removed this lock object while we waited for it.
    close(fd);
  }
}

bool release_name_lock(int fd, int& error) {
  bool ok = flock(fd, LOCK_UN) == 0;
  error = ok ? 0 : errno;
  close(fd);
  return ok;
}

// With the name lock held: removes both names when no other process keeps
// the section attached.
void remove_if_unused(int section_fd, const std::string& name) {
  if (flock(section_fd, LOCK_EX | LOCK_NB) == 0) {
    shm_unlink(name.c_str());
    shm_unlink(lock_name_of(name).c_str());
  }
}

// Sections this process is attached to, by descriptor. A process that ends
// through exit() without destroying its copies (a fatal error, say) still
// removes the names of sections nobody else uses; the mappings themselves
// stay valid, since other threads may still be reading them.
struct AttachedSections {
  std::mutex mutex;
  std::map<int, std::string> names;
};

AttachedSections& attached_sections() {
  static auto* sections = new AttachedSections;  // must outlive static destructors
  return *sections;
}

// A shared view whose start is aligned to the 2 MiB huge-page size, so that
// huge pages of the section can be mapped whole.
void* map_shared_aligned(int fd, std::size_t length) {
  constexpr std::size_t HUGE_PAGE = std::size_t(2) << 20;
  const std::size_t span = length + HUGE_PAGE;
  void* raw = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED)
    return MAP_FAILED;
  const auto base = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (base + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  void* view = mmap(reinterpret_cast<void*>(aligned), length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
  if (view == MAP_FAILED) {
    munmap(raw, span);
    return MAP_FAILED;
  }
  if (aligned > base)
    munmap(raw, aligned - base);
  if (const std::size_t tail = base + span - (aligned + length))
    munmap(reinterpret_cast<void*>(aligned + length), tail);
  return view;
}

// Shared-memory sections get huge pages only where the system enables them
// for such files, which is rarely the default, and the network's rows are
// read at random: on small pages nearly every row costs a page walk. Asking
// the kernel to rebuild the filled section from huge pages (Linux 6.1 and
// later; elsewhere a no-op) keeps it shared.
void collapse_to_huge_pages(void* view, std::size_t length) {
#ifndef MADV_COLLAPSE
  constexpr int MADV_COLLAPSE = 25;
#endif
  madvise(view, length, MADV_COLLAPSE);
}

}  // namespace

void remove_unused_shared_sections() {
  auto& sections = attached_sections();
  std::lock_guard<std::mutex> lock(sections.mutex);
  std::map<std::string, std::vector<int>> by_name;
  for (const auto& [fd, name] : sections.names)
    by_name[name].push_back(fd);
  for (const auto& [name, fds] : by_name) {
    SharedStatus ignored_status;
    int error;
    int lock_fd = acquire_name_lock(lock_name_of(name), ignored_status, error);
    if (lock_fd < 0)
      continue;
    // Several copies of one section: only the others' processes count.
    for (std::size_t i = 1; i < fds.size(); ++i)
      flock(fds[i], LOCK_UN);
    remove_if_unused(fds[0], name);
    release_name_lock(lock_fd, error);
  }
}

namespace {

void track(int fd, const std::string& name) {
  static const bool registered = std::atexit(remove_unused_shared_sections) == 0;
  (void) registered;
  auto& sections = attached_sections();
  std::lock_guard<std::mutex> lock(sections.mutex);
  sections.names[fd] = name;
}

void untrack(int fd) {
  auto& sections = attached_sections();
  std::lock_guard<std::mutex> lock(sections.mutex);
  sections.names.erase(fd);
}

}  // namespace

std::string shared_status_message(SharedStatus status, const std::string& detail) {
  switch (status) {
  case SharedStatus::SUCCESS : return "";
  case SharedStatus::FILE_MAPPING_ERROR : return "Failed to create file mapping: " + detail;
  case SharedStatus::MAP_VIEW_ERROR : return "Failed to map view: " + detail;
  case SharedStatus::MUTEX_CREATE_ERROR : return "Failed to create mutex: " + detail;
  case SharedStatus::MUTEX_WAIT_ERROR : return "Failed to wait on mutex: " + detail;
  case SharedStatus::MUTEX_RELEASE_ERROR : return "Failed to release mutex: " + detail;
  case SharedStatus::NOT_INITIALIZED : return "Not initialized";
  }
  return "Unknown error";
}

std::string shared_section_name(std::size_t content_hash, std::size_t executable_hash,
                                std::size_t discriminator) {
  char buffer[1024];
  std::snprintf(buffer, sizeof(buffer), "/tw_%zu$%zu$%zu", content_hash, executable_hash,
                discriminator);
  return buffer;
}

SharedNetworkRegion SharedNetworkRegion::open_or_create(const std::string& name,
                                                        std::size_t object_size,
                                                        const void* source) {
  SharedNetworkRegion region;
  region.name = name;
  const std::size_t total = object_size + sizeof(ReadyFlag);
  int error = 0;

  int lock_fd = acquire_name_lock(lock_name_of(name), region.status, error);
  if (lock_fd < 0) {
    region.detail = error_text(error);
    return region;
  }

  // Gives up with the name lock held: undoes what was set up so far.
  auto fail = [&](SharedStatus status, int err, bool section_is_ours) {
    region.status = status;
    region.detail = error_text(err);
    if (region.view)
      munmap(region.view, total);
    region.view = nullptr;
    if (region.section_fd >= 0 && section_is_ours)
      remove_if_unused(region.section_fd, name);
    else
      shm_unlink(lock_name_of(name).c_str());  // nobody can share through this name
    if (region.section_fd >= 0)
      close(region.section_fd);
    region.section_fd = -1;
    int ignored;
    release_name_lock(lock_fd, ignored);
  };

  region.section_fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (region.section_fd < 0) {
    fail(SharedStatus::FILE_MAPPING_ERROR, errno, false);
    return region;
  }
  if (!owned_privately(region.section_fd, error)) {
    fail(SharedStatus::FILE_MAPPING_ERROR, error, false);
    return region;
  }

  struct stat st;
  if (fstat(region.section_fd, &st) != 0) {
    fail(SharedStatus::FILE_MAPPING_ERROR, errno, true);
    return region;
  }
  if (st.st_size == 0) {
    // Reserve the memory now, so that running out of it is an error here
    // rather than a fault while copying.
    if (int err = posix_fallocate(region.section_fd, 0, off_t(total))) {
      fail(SharedStatus::FILE_MAPPING_ERROR, err, true);
      return region;
    }
  } else if (std::size_t(st.st_size) != total) {
    fail(SharedStatus::FILE_MAPPING_ERROR, EINVAL, false);
    return region;
  }
  if (flock(region.section_fd, LOCK_SH | LOCK_NB) != 0) {
    fail(SharedStatus::FILE_MAPPING_ERROR, errno, true);
    return region;
  }

  void* view = map_shared_aligned(region.section_fd, total);
  if (view == MAP_FAILED) {
    fail(SharedStatus::MAP_VIEW_ERROR, errno, true);
    return region;
  }
  region.view = view;
  region.mapped_size = total;
  madvise(view, total, MADV_HUGEPAGE);  // a hint only

  // The first process to get here fills the section; the flag tells the
  // others that its content is complete.
  auto* bytes = static_cast<unsigned char*>(view);
  ReadyFlag ready;
  std::memcpy(&ready, bytes + object_size, sizeof(ready));
  if (ready != 1) {
    std::memcpy(bytes, source, object_size);
    ready = 1;
    std::memcpy(bytes + object_size, &ready, sizeof(ready));
  }
  collapse_to_huge_pages(view, total);

  if (!release_name_lock(lock_fd, error)) {
    region.status = SharedStatus::MUTEX_RELEASE_ERROR;
    region.detail = error_text(error);
    munmap(region.view, total);
    region.view = nullptr;
    close(region.section_fd);
    region.section_fd = -1;
    return region;
  }

  region.status = SharedStatus::SUCCESS;
  track(region.section_fd, name);
  return region;
}

SharedNetworkRegion::SharedNetworkRegion(SharedNetworkRegion&& other) noexcept {
  *this = std::move(other);
}

SharedNetworkRegion& SharedNetworkRegion::operator=(SharedNetworkRegion&& other) noexcept {
  if (this != &other) {
    release();
    view = other.view;
    mapped_size = other.mapped_size;
    section_fd = other.section_fd;
    name = std::move(other.name);
    status = other.status;
    detail = std::move(other.detail);
    other.view = nullptr;
    other.mapped_size = 0;
    other.section_fd = -1;
    other.status = SharedStatus::NOT_INITIALIZED;
    other.detail.clear();
  }
  return *this;
}

SharedNetworkRegion::~SharedNetworkRegion() { release(); }

void SharedNetworkRegion::release() noexcept {
  if (view)
    munmap(view, mapped_size);
  view = nullptr;
  if (section_fd < 0)
    return;
  untrack(section_fd);
  SharedStatus ignored_status;
  int ignored_error;
  int lock_fd = acquire_name_lock(lock_name_of(name), ignored_status, ignored_error);
  if (lock_fd >= 0) {
    remove_if_unused(section_fd, name);
    close(section_fd);
    release_name_lock(lock_fd, ignored_error);
  } else
    close(section_fd);
  section_fd = -1;
}

}  // namespace Tarnwick
