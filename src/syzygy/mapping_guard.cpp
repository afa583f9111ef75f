#include "syzygy/mapping_guard.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/fatal_exit.h"

namespace Tarnwick::Tablebases {

namespace {

// Enough for every file of the 3- to 7-piece tables; a range past the last
// slot is simply not watched.
constexpr std::size_t SLOT_COUNT = 8192;

// Read by the signal handler without a lock: `begin` is set last and cleared
// first, so a slot it sees in use is complete.
struct GuardedRange {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uint64_t> size{0};
  std::atomic<char*> path{nullptr};
};

GuardedRange ranges[SLOT_COUNT];
std::mutex registration;
struct sigaction previous_action;

void write_error(const char* text) {
  for (std::size_t left = std::strlen(text); left > 0;) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= std::size_t(n);
  }
}

void on_bus_error(int, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (const GuardedRange& r : ranges) {
    const std::uintptr_t begin = r.begin.load(std::memory_order_acquire);
    if (begin && address - begin < r.size.load(std::memory_order_relaxed)) {
      write_error("Tablebase file ");
      write_error(r.path.load(std::memory_order_relaxed));
      write_error(" was cut short while in use\n");
      // The fault comes from a probe on this thread, which holds none of the
      // locks the exit takes.
      fatal_exit(1);
    }
  }
  // Not a table: back to the previous handling, by repeating the access.
  ::sigaction(SIGBUS, &previous_action, nullptr);
}

void install_handler_once() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &previous_action) == 0;
  }();
  (void)installed;
}

}  // namespace

void guard_mapping(const void* data, std::uint64_t size, const std::string& path) {
  std::lock_guard<std::mutex> lock(registration);
  install_handler_once();
  for (GuardedRange& r : ranges) {
    if (r.begin.load(std::memory_order_relaxed)) continue;
    r.path.store(strdup(path.c_str()), std::memory_order_relaxed);
    r.size.store(size, std::memory_order_relaxed);
    r.begin.store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_release);
    return;
  }
}

void unguard_mapping(const void* data) {
  std::lock_guard<std::mutex> lock(registration);
  for (GuardedRange& r : ranges) {
    if (r.begin.load(std::memory_order_relaxed) != reinterpret_cast<std::uintptr_t>(data)) continue;
    r.begin.store(0, std::memory_order_release);
    std::free(r.path.exchange(nullptr, std::memory_order_relaxed));
    return;
  }
}

}  // namespace Tarnwick::Tablebases
