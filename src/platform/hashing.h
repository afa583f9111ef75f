// Hashes that name shared network copies: MurmurHash64A and a combining step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Tarnwick {

std::uint64_t murmur_hash_64a(const void* data, std::size_t length, std::uint64_t seed = 0);

inline std::uint64_t murmur_hash_64a(std::string_view text, std::uint64_t seed = 0) {
  return murmur_hash_64a(text.data(), text.size(), seed);
}

inline void hash_combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b9 + (seed << 6) + (seed >> 2);
}

}  // namespace Tarnwick
