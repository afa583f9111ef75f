// Small deterministic pseudo-random generator (xorshift with a multiplicative
// output step), used to draw the hash keys.
#pragma once

#include <cstdint>

namespace Tarnwick {

class Xorshift64Star {
 public:
  explicit constexpr Xorshift64Star(std::uint64_t seed) : s(seed) {}

  constexpr std::uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1DULL;
  }

 private:
  std::uint64_t s;
};

}  // namespace Tarnwick
