/*
 * Resolves the /proc/self/exe link, doubling the buffer until the path fits.
 */
#include "platform/executable_path.h"

#include <unistd.h>

#include <vector>

namespace Tarnwick {

std::string executable_path() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0)
      return {};
    // readlink cuts a long path without an error, so a completely filled buffer counts as too
    // small.
    if (std::size_t(n) < buffer.size())
      return std::string(buffer.data(), std::size_t(n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace Tarnwick
