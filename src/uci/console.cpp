#include "uci/console.h"

namespace Tarnwick {

std::mutex& console_lock() {
  static std::mutex lock;  // created on first use
  return lock;
}

void sync_println(std::string_view text) {
  std::lock_guard<std::mutex> guard(console_lock());
  std::cout << text << '\n' << std::flush;
}

}  // namespace Tarnwick
