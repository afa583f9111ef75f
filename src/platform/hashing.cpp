/*
 * Implements MurmurHash64A: mixes the input eight bytes at a time, folds in the remaining bytes
 * and finishes with a last round of shifts and a multiplication.
 */
#include "platform/hashing.h"

#include <cstring>

namespace Tarnwick {

std::uint64_t murmur_hash_64a(const void* data, std::size_t length, std::uint64_t seed) {
  constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL;
  constexpr int r = 47;
  std::uint64_t h = seed ^ (std::uint64_t(length) * m);
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t blocks = length / 8;

  for (std::size_t i = 0; i < blocks; ++i) {
    std::uint64_t k;
    std::memcpy(&k, bytes + 8 * i, 8);  // the engine only runs on little-endian x86-64
    k *= m;
    k ^= k >> r;
    k *= m;
    h ^= k;
    h *= m;
  }

  const unsigned char* tail = bytes + 8 * blocks;
  // A length of 13 leaves five bytes: entry is at case 5 and falls through to case 1, which
  // multiplies once for the whole tail. A multiple of 8 skips the switch.
  switch (length & 7) {
  case 7 : h ^= std::uint64_t(tail[6]) << 48; [[fallthrough]];
  case 6 : h ^= std::uint64_t(tail[5]) << 40; [[fallthrough]];
  case 5 : h ^= std::uint64_t(tail[4]) << 32; [[fallthrough]];
  case 4 : h ^= std::uint64_t(tail[3]) << 24; [[fallthrough]];
  case 3 : h ^= std::uint64_t(tail[2]) << 16; [[fallthrough]];
  case 2 : h ^= std::uint64_t(tail[1]) << 8; [[fallthrough]];
  case 1 :
    h ^= std::uint64_t(tail[0]);
    h *= m;
  }

  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}

}  // namespace Tarnwick
