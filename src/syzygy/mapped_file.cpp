#include "syzygy/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "syzygy/mapping_guard.h"

namespace Tarnwick::Tablebases {

namespace {
// Without O_NONBLOCK, opening a FIFO (a stray one with a table's name, say)
// waits for a writer for ever; a regular file reads the same either way.
int open_for_reading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }
}  // namespace

bool MappedFile::open(const std::string& path) {
  close();
  path_ = path;
  fd_ = open_for_reading(path);
  if (fd_ < 0) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  size_ = std::uint64_t(st.st_size);
  return true;
}

bool MappedFile::map() {
  if (fd_ < 0 || size_ == 0) {
    error_ = EINVAL;
    return false;
  }
  void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) {
    error_ = errno;
    return false;
  }
  ::madvise(p, size_, MADV_RANDOM);
  ::close(fd_);
  fd_ = -1;
  data_ = static_cast<const std::uint8_t*>(p);
  guard_mapping(data_, size_, path_);
  return true;
}

void MappedFile::close() {
  if (data_) {
    unguard_mapping(data_);
    ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  if (fd_ >= 0) ::close(fd_);
  data_ = nullptr;
  fd_ = -1;
  size_ = 0;
}

bool file_readable(const std::string& path) {
  int fd = open_for_reading(path);
  if (fd < 0) return false;
  struct stat st {};
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

}  // namespace Tarnwick::Tablebases
