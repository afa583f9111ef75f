/*
 * Maps a tablebase file, checks its layout and decodes single stored values from it.
 * map_and_parse() opens the file and calls parse_layout(), which moves one offset through the
 * sections in file order and leaves pointers into the mapping in each SubTable. decompress() later
 * follows those pointers, so the mapping must stay in place while the table is probed. A file that
 * cannot be opened is reported by a return value, whereas a failed layout check ends the process
 * through fatal_error().
 */
#include "syzygy/endgame_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/fatal_exit.h"
#include "syzygy/encoding_tables.h"

namespace Tarnwick::Tablebases {

void fatal_error(const std::string& message) {
  std::cerr << message << std::endl;
  std::fflush(nullptr);
  // Other search threads may still be probing: leave without running static
  // destructors underneath them.
  fatal_exit(1);
}

void corrupted_table(const std::string& path) { fatal_error("Corrupted table in file " + path); }

namespace {

// Header fields are little-endian while the coded bit stream is big-endian. Assembling single
// bytes works at odd addresses and on either kind of host.
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}
std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t(be32(p)) << 32) | be32(p + 4); }

// Offsets into the mapped file; every section is checked to end inside it.
class FileCursor {
 public:
  FileCursor(const EndgameTable& e) : base_(e.base), size_(e.file_size()), path_(e.path) {}

  // Requires len bytes at offset off.
  void need(std::uint64_t off, std::uint64_t len) const {
    // Subtracting after the first test avoids off + len, which could wrap around and pass.
    if (off > size_ || len > size_ - off) corrupted_table(path_);
  }
  // Requires count entries of width bytes at off (overflow-safe).
  void need_entries(std::uint64_t off, std::uint64_t count, std::uint64_t width) const {
    // Bounding count first keeps count * width at no more than size_ + width, so the product
    // cannot wrap.
    if (count > (size_ / width) + 1) corrupted_table(path_);
    need(off, count * width);
  }
  std::uint8_t u8(std::uint64_t off) const {
    need(off, 1);
    return base_[off];
  }
  std::uint16_t u16(std::uint64_t off) const {
    need(off, 2);
    return le16(base_ + off);
  }
  std::uint32_t u32(std::uint64_t off) const {
    need(off, 4);
    return le32(base_ + off);
  }
  const std::uint8_t* at(std::uint64_t off) const { return base_ + off; }
  [[noreturn]] void fail() const { corrupted_table(path_); }

 private:
  const std::uint8_t* base_;
  std::uint64_t size_;
  const std::string& path_;
};

// Group lengths and multipliers of one sub-table, from its piece order and
// the order of its leading (o0) and second pawn (o1) groups.
void setup_groups(const EndgameTable& e, SubTable& d, const int order[2], int file, const FileCursor& fc) {
  const int k = int(e.piece_count);
  const bool both_pawns = e.has_pawns && e.pawn_count[1] > 0;

  // The file must list exactly the table's pieces.
  std::uint8_t seen[PIECE_NB] = {};
  for (int i = 0; i < k; ++i) seen[d.pieces[i]]++;
  if (!std::equal(seen, seen + PIECE_NB, e.material)) fc.fail();

  // Without pawns, the first three pieces (or two, if none is unique) form one group whatever
  // their type; after that, only equal neighbours share a group. Two kings followed by two equal
  // knights give lengths 2, 2. With pawns, grouping goes by equality from the start.
  int first_len = e.has_pawns ? 0 : e.has_unique_pieces ? 3 : 2;
  int n = 0;
  d.group_len[0] = 1;
  for (int i = 1; i < k; ++i) {
    if (--first_len > 0 || d.pieces[i] == d.pieces[i - 1])
      d.group_len[n]++;
    else
      d.group_len[++n] = 1;
  }
  ++n;
  for (int g = n; g < 8; ++g) d.group_len[g] = 0;

  // Pawn tables start with the leading pawns, followed by the other colour's
  // pawns when both colours have some.
  if (e.has_pawns) {
    if (type_of(d.pieces[0]) != PAWN || d.group_len[0] > 5) fc.fail();
    if (both_pawns && (n < 2 || type_of(d.pieces[d.group_len[0]]) != PAWN)) fc.fail();
  }
  // The binomial table stops at 5 pieces. The first pawnless group is exempt because its size is a
  // fixed factor.
  for (int g = 0; g < n; ++g)
    if (d.group_len[g] > 5 && !(g == 0 && !e.has_pawns)) fc.fail();

  int free_squares = 64 - int(d.group_len[0]) - (both_pawns ? int(d.group_len[1]) : 0);
  std::uint64_t m = 1;
  int next = both_pawns ? 2 : 1;
  bool lead_done = false, second_done = !both_pawns;
  // Each group's multiplier is the product of the sizes of the groups placed before it, and order
  // says at which step the pawn or king groups come in. Lengths 3, 1 with order[0] = 0 give
  // multipliers 1 and 31332, and the end product 31332 * 61 = 1911252 goes into group_index[2].
  for (int step = 0; next < n || step == order[0] || step == order[1]; ++step) {
    if (step == order[0]) {
      d.group_index[0] = m;
      m *= e.has_pawns ? std::uint64_t(enc.lead_pawns_size[d.group_len[0]][file])
                       : e.has_unique_pieces ? 31332 : 462;
      lead_done = true;
    } else if (step == order[1]) {
      d.group_index[1] = m;
      m *= enc.binomial[d.group_len[1]][48 - d.group_len[0]];
      second_done = true;
    } else {
      d.group_index[next] = m;
      m *= enc.binomial[d.group_len[next]][free_squares];
      free_squares -= int(d.group_len[next++]);
    }
  }
  // An order number beyond the last step ends the loop before its group is placed, and two equal
  // numbers leave the second group unplaced.
  if (!lead_done || !second_done) fc.fail();
  d.group_index[n] = m;
}

// Lengths of all symbols: a leaf expands to one value, a pair to the values
// of both children. A cycle in the tree is a corruption.
void compute_symbol_lengths(SymbolTables& t, int count, const FileCursor& fc) {
  std::uint8_t state[SYMBOLS] = {};  // 0 new, 1 being expanded, 2 done
  // Depth first with an explicit stack: a pair stays on it until both children are done. A symbol
  // can be pushed twice, so finished ones are simply popped.
  std::vector<int> stack;
  for (int s = 0; s < count; ++s) {
    if (state[s] == 2) continue;
    stack.push_back(s);
    while (!stack.empty()) {
      int x = stack.back();
      if (state[x] == 2) {
        stack.pop_back();
        continue;
      }
      if (t.right(x) == NO_CHILD) {
        t.sym_len[x] = 0;
        state[x] = 2;
        stack.pop_back();
        continue;
      }
      state[x] = 1;
      bool pending = false;
      for (int c : {t.left(x), t.right(x)}) {
        // A child still being expanded is the symbol itself or one of its ancestors, which would
        // make the expansion endless.
        if (state[c] == 1) fc.fail();
        if (state[c] == 0) {
          stack.push_back(c);
          pending = true;
        }
      }
      if (pending) continue;
      // Lengths are stored less one: a leaf has 0, and a pair of leaves 0 + 0 + 1 = 1 for its two
      // values.
      t.sym_len[x] = std::uint8_t(t.sym_len[t.left(x)] + t.sym_len[t.right(x)] + 1);
      state[x] = 2;
      stack.pop_back();
    }
  }
}

// Parses one sub-table header at offset p and returns the offset after it.
std::uint64_t read_subtable_header(SubTable& d, std::uint64_t p, const FileCursor& fc) {
  d.flags = fc.u8(p);
  // The second byte is the value itself, which decompress() returns directly. The zero sizes let
  // the section loops in parse_layout() pass over this sub-table.
  if (d.flags & FLAG_SINGLE_VALUE) {
    d.min_sym_len = fc.u8(p + 1);
    d.block_count = 0;
    d.block_lengths_size = 0;
    d.span = 0;
    d.sparse_index_size = 0;
    return p + 2;
  }
  fc.need(p, 10);
  int block_log = fc.u8(p + 1), span_log = fc.u8(p + 2);
  if (block_log >= 64 || span_log >= 64) fc.fail();
  d.block_size = std::uint64_t(1) << block_log;
  d.span = std::uint64_t(1) << span_log;
  std::uint64_t size = d.table_size();
  d.sparse_index_size = size / d.span + (size % d.span != 0);
  int padding = fc.u8(p + 3);
  d.block_count = fc.u32(p + 4);
  // Padding adds length entries that have no block behind them; decompress() reads zero bits for
  // those.
  d.block_lengths_size = std::uint64_t(d.block_count) + padding;
  d.max_sym_len = fc.u8(p + 8);
  d.min_sym_len = fc.u8(p + 9);
  if (d.min_sym_len < 1 || d.min_sym_len > d.max_sym_len || d.max_sym_len >= 64) fc.fail();

  const int count = d.max_sym_len - d.min_sym_len + 1;
  p += 10;
  fc.need(p, 2 * std::uint64_t(count));
  d.lowest_sym = fc.at(p);
  auto lowest = [&](int i) { return std::uint64_t(le16(d.lowest_sym + 2 * i)); };

  // base64[i] becomes the smallest code of length min_sym_len + i, aligned to the top bit. With
  // lengths 1 and 2 and lowest symbols 2 and 0, the bases are 1 and 0 before the shift: code 1 is
  // symbol 2, and codes 00 and 01 are symbols 0 and 1. The longest length keeps base 0, which ends
  // the length search in decompress().
  d.base64.assign(count, 0);
  for (int i = count - 2; i >= 0; --i) {
    d.base64[i] = (d.base64[i + 1] + lowest(i) - lowest(i + 1)) / 2;
    if ((unsigned __int128)d.base64[i] * 2 < d.base64[i + 1]) fc.fail();
  }
  for (int i = 0; i < count; ++i) d.base64[i] <<= 64 - i - d.min_sym_len;
  p += 2 * std::uint64_t(count);

  const int symbols = fc.u16(p);
  if (symbols > SYMBOLS) fc.fail();
  p += 2;
  fc.need(p, 3 * std::uint64_t(symbols));
  d.symbols = std::make_unique<SymbolTables>();
  SymbolTables& t = *d.symbols;
  for (int s = 0; s < SYMBOLS; ++s) {
    t.tree[s][0] = 0;
    t.tree[s][1] = 0xF0;
    t.tree[s][2] = 0xFF;
    t.sym_len[s] = 0;
  }
  std::copy(fc.at(p), fc.at(p) + 3 * symbols, &t.tree[0][0]);
  compute_symbol_lengths(t, symbols, fc);
  // An odd number of 3-byte entries takes an odd number of bytes, so one padding byte follows.
  return p + 3 * std::uint64_t(symbols) + (symbols & 1);
}

void parse_layout(EndgameTable& e, TableKind kind) {
  const FileCursor fc(e);
  const bool dtz = kind == TableKind::DTZ;
  std::uint64_t p = 4;

  const std::uint8_t header = fc.u8(p++);
  const bool split = header & 1, pawns = header & 2;
  if (split != (e.key != e.key2) || pawns != e.has_pawns) fc.fail();

  const int sides = (!dtz && split) ? 2 : 1;
  const int files = pawns ? 4 : 1;
  const bool both_pawns = e.has_pawns && e.pawn_count[1] > 0;

  for (int f = 0; f < files; ++f) {
    const std::uint8_t o = fc.u8(p);
    const std::uint8_t o2 = both_pawns ? fc.u8(p + 1) : 0xFF;
    // The low half of each byte belongs to the first side and the high half to the second; the
    // piece bytes below are split the same way.
    const int order[2][2] = {{o & 0xF, o2 & 0xF}, {o >> 4, o2 >> 4}};
    p += 1 + both_pawns;
    fc.need(p, e.piece_count);
    for (std::uint32_t k = 0; k < e.piece_count; ++k, ++p)
      for (int i = 0; i < sides; ++i)
        e.sub_tables[i][f].pieces[k] = Piece(i ? fc.u8(p) >> 4 : fc.u8(p) & 0xF);
    for (int i = 0; i < sides; ++i) setup_groups(e, e.sub_tables[i][f], order[i], f, fc);
  }
  p += p & 1;

  for (int f = 0; f < files; ++f)
    for (int i = 0; i < sides; ++i) p = read_subtable_header(e.sub_tables[i][f], p, fc);

  if (dtz) {
    const std::uint64_t map_start = p;
    e.value_map = fc.at(p);
    for (int f = 0; f < files; ++f) {
      SubTable& d = e.sub_tables[0][f];
      if (!(d.flags & FLAG_MAPPED)) continue;
      if (d.flags & FLAG_WIDE) {
        p += p & 1;
        // Each of the four lists begins with its entry count, and the stored start points just
        // past it, in 16-bit units here and in bytes in the other branch. A first list of 3
        // entries at the map's start gives starts 1 and 5 in both forms.
        for (int i = 0; i < 4; ++i) {
          d.value_map_start[i] = std::uint16_t((p - map_start) / 2 + 1);
          p += 2 + 2 * std::uint64_t(fc.u16(p));
        }
      } else {
        for (int i = 0; i < 4; ++i) {
          d.value_map_start[i] = std::uint16_t(p - map_start + 1);
          p += 1 + std::uint64_t(fc.u8(p));
        }
      }
      fc.need(map_start, p - map_start);
    }
    p += p & 1;
  }

  // The file groups its data by section, not by sub-table, so each section needs its own pass in
  // the same file and side order.
  for (int f = 0; f < files; ++f)
    for (int i = 0; i < sides; ++i) {
      SubTable& d = e.sub_tables[i][f];
      fc.need_entries(p, d.sparse_index_size, 6);
      d.sparse_index = fc.at(p);
      p += 6 * d.sparse_index_size;
    }

  for (int f = 0; f < files; ++f)
    for (int i = 0; i < sides; ++i) {
      SubTable& d = e.sub_tables[i][f];
      fc.need_entries(p, d.block_lengths_size, 2);
      d.block_lengths = fc.at(p);
      p += 2 * d.block_lengths_size;
    }

  for (int f = 0; f < files; ++f)
    for (int i = 0; i < sides; ++i) {
      SubTable& d = e.sub_tables[i][f];
      p = (p + 0x3F) & ~std::uint64_t(0x3F);
      // Makes sure p is not past the end, since the subtraction on the next line would otherwise
      // wrap. Dividing there avoids overflow in block_count * block_size.
      fc.need(p, 0);
      if (d.block_count && d.block_size > (e.file_size() - p) / d.block_count) fc.fail();
      d.data = fc.at(p);
      p += std::uint64_t(d.block_count) * d.block_size;
      d.data_end = fc.at(p);
      // A coded sub-table needs at least one block to decode from.
      if (!(d.flags & FLAG_SINGLE_VALUE) && d.block_lengths_size == 0) fc.fail();
    }
}

}  // namespace

bool map_and_parse(EndgameTable& e, TableKind kind, const std::string& path) {
  if (!e.mapping.open(path)) return false;
  e.path = path;
  // A remainder of 16 also means at least 16 bytes, so the magic number can be read without a
  // further size check.
  if (e.mapping.size() % 64 != 16) fatal_error("Corrupt tablebase file " + path);
  if (!e.mapping.map())
    fatal_error("MapViewOfFile() failed, name = " + path + ", error = " + std::to_string(e.mapping.error()));
  e.base = e.mapping.data();
  const std::uint32_t magic = kind == TableKind::WDL ? WDL_MAGIC : DTZ_MAGIC;
  if (le32(e.base) != magic) corrupted_table(path);
  parse_layout(e, kind);
  return true;
}

int decompress(const EndgameTable& e, const SubTable& d, std::uint64_t index) {
  if (d.flags & FLAG_SINGLE_VALUE) return d.min_sym_len;

  // Each sparse entry gives the block and offset of the middle of its span. With span 64, index 70
  // uses entry 1 and moves the stored offset by 6 - 32 = -26. The loops below then step across
  // blocks, adding 1 because block lengths are stored less one.
  const std::uint64_t k = index / d.span;
  if (k >= d.sparse_index_size) corrupted_table(e.path);
  const std::uint8_t* entry = d.sparse_index + 6 * k;
  std::uint64_t block = le32(entry);
  std::int64_t offset = std::int64_t(le16(entry + 4)) + std::int64_t(index % d.span) - std::int64_t(d.span / 2);

  auto length = [&](std::uint64_t b) { return std::int64_t(le16(d.block_lengths + 2 * b)); };
  block = std::min(block, d.block_lengths_size - 1);
  while (offset < 0 && block > 0) offset += length(--block) + 1;
  while (offset > length(block) && block + 1 < d.block_lengths_size) offset -= length(block++) + 1;

  // Reads past the end of this sub-table's blocks yield zero bits.
  const std::uint64_t data_size = std::uint64_t(d.data_end - d.data);
  std::uint64_t pos = block < d.block_count ? block * d.block_size : data_size;
  std::uint64_t buf = pos <= data_size && data_size - pos >= 8 ? be64(d.data + pos) : 0;
  pos += 8;
  int bits = 64;

  const SymbolTables& t = *d.symbols;
  const int min_len = d.min_sym_len;
  int sym;
  for (;;) {
    // The first base not above the buffer gives the code's length, because longer codes have
    // smaller bases once aligned.
    int l = 0;
    while (d.base64[l] > buf) ++l;
    sym = int(((buf - d.base64[l]) >> (64 - l - min_len)) + le16(d.lowest_sym + 2 * l)) & 0xFFF;
    if (offset <= t.sym_len[sym]) break;
    offset -= t.sym_len[sym] + 1;
    const int shift = l + min_len;
    buf <<= shift;
    bits -= shift;
    // Refills below the bits still unread: with 30 left, bits becomes 62 and the next 32 bits are
    // shifted up by 2 to sit right under them.
    if (bits <= 32) {
      bits += 32;
      if (pos <= data_size && data_size - pos >= 4) buf |= std::uint64_t(be32(d.data + pos)) << (64 - bits);
      pos += 4;
    }
  }

  // Walks down to the one value wanted. If the left child has sym_len 2, it covers offsets 0 to 2,
  // so offset 4 goes right as offset 1. A leaf keeps its value in the left field.
  while (t.sym_len[sym] > 0) {
    const int left = t.left(sym);
    if (offset <= t.sym_len[left]) {
      sym = left;
    } else {
      offset -= t.sym_len[left] + 1;
      sym = t.right(sym);
    }
  }
  return t.left(sym);
}

}  // namespace Tarnwick::Tablebases
