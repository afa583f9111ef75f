// Shared pieces of the fuzzing harnesses: a check that fails loudly in every
// build type, and the fatal-exit handler that turns the engine's "end the
// process" path into an exception so one process can go on fuzzing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/fatal_exit.h"

namespace velmora_fuzz {

[[noreturn]] inline void check_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
  std::abort();
}

// Thrown by the installed fatal-exit handler in place of ending the process.
struct FatalExit {
  int status;
};

[[noreturn]] inline void throw_fatal_exit(int status) { throw FatalExit{status}; }

inline void install_fatal_exit_handler() { Tarnwick::set_fatal_exit_handler(throw_fatal_exit); }

// Reads little-endian integers off the front of the input; zeros past its end.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : p(data), end(data + size) {}
  bool empty() const { return p == end; }
  std::size_t left() const { return std::size_t(end - p); }
  std::uint8_t u8() { return p == end ? 0 : *p++; }
  std::uint16_t u16() { return std::uint16_t(u8() | (u8() << 8)); }
  std::uint32_t u32() { return std::uint32_t(u16()) | (std::uint32_t(u16()) << 16); }
  std::string_view rest() {
    std::string_view s(reinterpret_cast<const char*>(p), left());
    p = end;
    return s;
  }

 private:
  const std::uint8_t* p;
  const std::uint8_t* end;
};

}  // namespace velmora_fuzz

#define FUZZ_CHECK(cond) \
  do { \
    if (!(cond)) ::velmora_fuzz::check_failed(#cond, __FILE__, __LINE__); \
  } while (0)
