/*
 * Prints text blocks and info lines to standard output, holding one shared mutex for the whole of
 * each call so that output from several threads does not mix.
 */
#include "platform/console.h"

#include <algorithm>
#include <cctype>

namespace Tarnwick {

std::mutex& console_lock() {
  static std::mutex lock;  // created on first use
  return lock;
}

void sync_println(std::string_view text) {
  std::lock_guard<std::mutex> guard(console_lock());
  std::cout << text << '\n' << std::flush;
}

void emit_info_lines(std::string_view text) {
  std::lock_guard<std::mutex> guard(console_lock());
  for (std::size_t start = 0; start <= text.size();) {
    // Without a further newline the end is clipped to the text size, and start then moves past it,
    // which ends the loop.
    std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view piece = text.substr(start, end - start);
    if (std::any_of(piece.begin(), piece.end(), [](unsigned char c) { return !std::isspace(c); }))
      std::cout << "info string " << piece << '\n';
    start = end + 1;
  }
  std::cout << std::flush;
}

}  // namespace Tarnwick
