/*
 * Collects written bytes in one aligned buffer and sends it to the file each time it fills, so
 * callers use write() any number of times and then close(). Only close() pushes out the remaining
 * tail and sets the final length; the destructor just releases the descriptor, and bytes still
 * buffered are dropped.
 */
#include "trainer/direct_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace Tarnwick::Training {

namespace {

constexpr std::size_t ALIGNMENT = 4096;
// A multiple of ALIGNMENT (4096 blocks), so a full buffer needs no padding and a padded tail still
// fits.
constexpr std::size_t BUFFER = std::size_t(16) << 20;

}  // namespace

void DirectFile::FreeBlock::operator()(char* p) const { std::free(p); }

DirectFile::DirectFile(const std::string& p) : path(p) {
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DIRECT, 0644);
  direct = fd >= 0;
  if (!direct) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  buffer.reset(static_cast<char*>(std::aligned_alloc(ALIGNMENT, BUFFER)));
  if (!buffer) throw std::runtime_error("no memory for writing " + path);
}

DirectFile::~DirectFile() {
  if (fd >= 0) ::close(fd);
}

void DirectFile::write(const void* data, std::size_t bytes) {
  const char* from = static_cast<const char*>(data);
  while (bytes) {
    const std::size_t n = std::min(bytes, BUFFER - used);
    std::memcpy(buffer.get() + used, from, n);
    used += n, from += n, bytes -= n;
    if (used == BUFFER) flush_blocks(false);
  }
}

// Direct writes must be whole aligned blocks: the last one is padded and the
// file cut back to its length afterwards. A file system that refuses them
// (EINVAL) gets ordinary writes from then on.
void DirectFile::flush_blocks(bool last) {
  std::size_t length = used;
  // For example, 5000 buffered bytes go out as 8192, the last 3192 of them zeros.
  if (direct && last) length = (used + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
  std::memset(buffer.get() + used, 0, length - used);
  for (std::size_t done = 0; done < length;) {
    const ssize_t n = ::write(fd, buffer.get() + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && direct && errno == EINVAL && done == 0) {
      direct = false;
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_DIRECT);
      length = used;
      continue;
    }
    if (n <= 0) throw std::runtime_error("cannot write " + path);
    done += std::size_t(n);
  }
  // Counts real bytes without the padding, because close() truncates the file to this length.
  written += used;
  used = 0;
}

void DirectFile::close() {
  flush_blocks(true);
  const bool cut = ::ftruncate(fd, off_t(written)) == 0;
  const bool closed = ::close(fd) == 0;
  // Cleared before the throw below, so the destructor does not close the descriptor a second time.
  fd = -1;
  if (!cut || !closed) throw std::runtime_error("cannot write " + path);
}

}  // namespace Tarnwick::Training
