// In-memory description of one Syzygy table file (WDL or DTZ): the mapped
// file, its sub-tables with their Huffman-like pair coding, and the lookup of
// the value stored at an index. Everything here reads the file only through
// bounds-checked offsets; an inconsistency ends the process naming the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/types.h"
#include "syzygy/mapped_file.h"

namespace Tarnwick::Tablebases {

enum class TableKind { WDL, DTZ };

constexpr std::uint32_t WDL_MAGIC = 0x5D23E871;
constexpr std::uint32_t DTZ_MAGIC = 0xA50C66D7;

// Sub-table flags.
constexpr std::uint8_t FLAG_STM = 1, FLAG_MAPPED = 2, FLAG_WIN_PLIES = 4, FLAG_LOSS_PLIES = 8,
                       FLAG_WIDE = 16, FLAG_SINGLE_VALUE = 128;

constexpr int SYMBOLS = 4096;
constexpr int NO_CHILD = 0xFFF;

// The pair tree and the expansion length of every symbol; fixed size so any
// 12-bit symbol can be looked up without further checks.
struct SymbolTables {
  std::uint8_t tree[SYMBOLS][3];
  std::uint8_t sym_len[SYMBOLS];

  int left(int s) const { return tree[s][0] | ((tree[s][1] & 0xF) << 8); }
  int right(int s) const { return (tree[s][2] << 4) | (tree[s][1] >> 4); }
};

struct SubTable {
  std::uint8_t flags = 0;
  std::uint8_t max_sym_len = 0;
  std::uint8_t min_sym_len = 0;  // the value itself for a single-value sub-table
  std::uint32_t block_count = 0;
  std::uint64_t block_size = 0;
  std::uint64_t span = 0;
  const std::uint8_t* lowest_sym = nullptr;   // 16-bit little-endian entries
  std::unique_ptr<SymbolTables> symbols;      // owned copy of the tree
  const std::uint8_t* block_lengths = nullptr;  // 16-bit little-endian entries
  std::uint64_t block_lengths_size = 0;
  const std::uint8_t* sparse_index = nullptr;   // 6-byte entries
  std::uint64_t sparse_index_size = 0;
  const std::uint8_t* data = nullptr;
  const std::uint8_t* data_end = nullptr;
  std::vector<std::uint64_t> base64;
  Piece pieces[8] = {};
  std::uint64_t group_index[8] = {};
  std::uint32_t group_len[8] = {};   // zero-terminated
  std::uint16_t value_map_start[4] = {};

  std::uint64_t table_size() const {
    int n = 0;
    while (n < 7 && group_len[n]) ++n;
    return group_index[n];
  }
};

struct EndgameTable {
  std::atomic<bool> ready{false};
  const std::uint8_t* base = nullptr;
  const std::uint8_t* value_map = nullptr;  // DTZ only
  MappedFile mapping;
  Key key = 0;
  Key key2 = 0;
  std::uint32_t piece_count = 0;
  bool has_pawns = false;
  bool has_unique_pieces = false;
  std::uint8_t pawn_count[2] = {0, 0};  // leading colour, other colour
  SubTable sub_tables[2][4];

  // Count per piece code, in the orientation of key (used to validate files).
  std::uint8_t material[PIECE_NB] = {};
  std::string path;  // the mapped file, for messages

  std::uint64_t file_size() const { return mapping.size(); }
};

// Maps the file at path into the table, checks size and magic, parses and
// validates the layout. Ends the process on damage. Returns false when the
// file cannot be opened (the table then stays without data).
bool map_and_parse(EndgameTable& e, TableKind kind, const std::string& path);

// Value stored at index of a sub-table (before any interpretation).
int decompress(const EndgameTable& e, const SubTable& d, std::uint64_t index);

// Ends the process with "Corrupted table in file " + path.
[[noreturn]] void corrupted_table(const std::string& path);

// Prints one line on standard error and ends the process with status 1.
[[noreturn]] void fatal_error(const std::string& message);

}  // namespace Tarnwick::Tablebases
