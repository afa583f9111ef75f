// Damaged copies of real tablebase files, for the tests that check how a
// damaged file ends the process. The originals are only read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace velmora_test {

using Bytes = std::vector<char>;

inline Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const Bytes& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The first `size` bytes of a file.
inline Bytes truncated(const Bytes& file, std::size_t size) {
  return Bytes(file.begin(), file.begin() + std::ptrdiff_t(std::min(size, file.size())));
}

inline Bytes with_bad_magic(Bytes file) {
  file.at(0) ^= 0x01;
  return file;
}

// Offset of the pair tree of the first coded sub-table of a pawnless
// two-sided WDL file with three pieces, and its symbol count.
inline std::size_t first_symbol_tree(const Bytes& f, int* symbols) {
  auto byte = [&](std::size_t i) { return std::uint8_t(f.at(i)); };
  std::size_t p = 4 + 1 + 1 + 3;  // magic, header, order, pieces
  p += p & 1;
  if (byte(p) & 0x80) p += 2;  // a single-value sub-table first
  if (byte(p) & 0x80) throw std::runtime_error("expected a coded sub-table");
  const int count = byte(p + 8) - byte(p + 9) + 1;
  p += 10 + 2 * std::size_t(count);
  *symbols = byte(p) | (byte(p + 1) << 8);
  return p + 2;
}

// A three-piece WDL file whose symbol 0 becomes a pair with itself as both
// children: decoding would never end.
inline Bytes with_symbol_tree_cycle(Bytes file) {
  int symbols = 0;
  const std::size_t tree = first_symbol_tree(file, &symbols);
  if (symbols < 2) throw std::runtime_error("expected a symbol tree with pairs");
  file.at(tree) = 0;
  file.at(tree + 1) = 0;
  file.at(tree + 2) = 0;
  return file;
}

}  // namespace velmora_test
