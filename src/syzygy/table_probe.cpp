// Turns a position into the index of its value in a table file and
// interprets the stored value.
#include <algorithm>

#include "core/position.h"
#include "syzygy/encoding_tables.h"
#include "syzygy/registry.h"
#include "syzygy/tbprobe.h"

namespace Tarnwick::Tablebases {

namespace {

constexpr Square flip_diagonal(Square s) { return Square(((s >> 3) | (s << 3)) & 63); }

// Index of the position in the sub-table d. squares/pieces are already in
// the table's orientation, leading pawns first.
std::uint64_t encode(const EndgameTable& e, const SubTable& d, Square* squares, const Piece* pieces_in,
                     int size, int lead_count) {
  size = std::min(size, 8);  // tables hold at most seven pieces
  Piece pieces[8];
  std::copy(pieces_in, pieces_in + size, pieces);

  // Follow the piece order of the sub-table.
  for (int i = lead_count; i < size - 1; ++i)
    if (pieces[i] != d.pieces[i])
      for (int j = i + 1; j < size; ++j)
        if (pieces[j] == d.pieces[i]) {
          std::swap(pieces[i], pieces[j]);
          std::swap(squares[i], squares[j]);
          break;
        }

  if (file_of(squares[0]) > FILE_D)
    for (int i = 0; i < size; ++i) squares[i] ^= 7;

  std::uint64_t idx;
  if (e.has_pawns) {
    // Relies on read_table having put the leading pawn with the highest map_pawns value in
    // squares[0]; the others are sorted ascending and added as a combination.
    idx = std::uint64_t(enc.lead_pawn_index[lead_count][squares[0]]);
    std::stable_sort(squares + 1, squares + lead_count,
                     [](Square a, Square b) { return enc.map_pawns[a] < enc.map_pawns[b]; });
    for (int i = 1; i < lead_count; ++i) idx += enc.binomial[i][enc.map_pawns[squares[i]]];
  } else {
    if (rank_of(squares[0]) > RANK_4)
      for (int i = 0; i < size; ++i) squares[i] ^= 56;
    for (int i = 0; i < int(d.group_len[0]); ++i) {
      if (!off_diagonal(squares[i])) continue;
      // The first leading square off the diagonal decides. Earlier ones lie on it, where the flip
      // changes nothing, so starting at i suffices.
      if (off_diagonal(squares[i]) > 0)
        for (int j = i; j < size; ++j) squares[j] = flip_diagonal(squares[j]);
      break;
    }
    if (e.has_unique_pieces) {
      // Numbers three distinct squares, split by which is the first off the diagonal; adj1 and
      // adj2 close the gaps left by earlier squares. Each offset is the total size of the cases
      // before it: 6 * 63 * 62 = 23436, then 23436 + 4 * 28 * 62 = 30380, then 30380 + 4 * 7 * 28
      // = 31164.
      const Square s0 = squares[0], s1 = squares[1], s2 = squares[2];
      const int adj1 = s1 > s0;
      const int adj2 = (s2 > s0) + (s2 > s1);
      if (off_diagonal(s0))
        idx = std::uint64_t((enc.map_triangle[s0] * 63 + (s1 - adj1)) * 62 + s2 - adj2);
      else if (off_diagonal(s1))
        idx = std::uint64_t(23436 + (rank_of(s0) * 28 + enc.map_below_diagonal[s1]) * 62 + s2 - adj2);
      else if (off_diagonal(s2))
        idx = std::uint64_t(30380 + rank_of(s0) * 196 + (rank_of(s1) - adj1) * 28 + enc.map_below_diagonal[s2]);
      else
        idx = std::uint64_t(31164 + rank_of(s0) * 42 + (rank_of(s1) - adj1) * 6 + rank_of(s2) - adj2);
    } else {
      idx = std::uint64_t(enc.map_two_kings[enc.map_triangle[squares[0]]][squares[1]]);
    }
  }

  // group_index[g] is the weight of group g in the final index, so the groups combine like digits
  // of a mixed-radix number.
  idx *= d.group_index[0];

  // Remaining groups: a combination of free squares each.
  bool second_pawn_group = e.has_pawns && e.pawn_count[1] > 0;
  Square* group = squares + d.group_len[0];
  for (int g = 1; d.group_len[g]; ++g) {
    const int len = int(d.group_len[g]);
    std::sort(group, group + len);
    std::uint64_t n = 0;
    for (int i = 0; i < len; ++i) {
      int below = 0;
      for (Square* s = squares; s < group; ++s) below += group[i] > *s;
      // Squares taken by earlier groups are skipped in the numbering. With 3 and 15 taken, a group
      // on 10 and 20 adds binomial[1][9] + binomial[2][18]. The second pawn group also drops the
      // first rank, 8 squares where no pawn can stand.
      n += enc.binomial[i + 1][group[i] - below - 8 * second_pawn_group];
    }
    second_pawn_group = false;
    idx += n * d.group_index[g];
    group += len;
  }
  return idx;
}

// Shared lookup for both kinds. Returns the raw stored value and the
// sub-table it came from, or sets *result and returns 0 when there is
// nothing to read.
int read_table(const Position& pos, TableKind kind, TbProbeResult* result, const EndgameTable** table_out,
               const SubTable** sub_out) {
  const TablePair tables = find_tables(pos.material_key());
  EndgameTable* table = kind == TableKind::WDL ? tables.wdl : tables.dtz;
  if (!table) {
    *result = TB_PROBE_FAIL;
    return 0;
  }
  EndgameTable& e = *table;
  ensure_ready(e, kind, pos);
  if (!e.base) {
    *result = TB_PROBE_FAIL;
    return 0;
  }

  // The table is stored for one colour assignment. Other positions are turned by swapping colours,
  // ranks and side to move; with symmetric material, black to move is turned into white to move,
  // so side is 0 there.
  const bool flip = pos.material_key() != e.key || (e.key == e.key2 && pos.side_to_move() == BLACK);
  const int flip_color = flip ? 8 : 0;
  const int flip_squares = flip ? 56 : 0;
  const int side = int(pos.side_to_move()) ^ int(flip);
  const int table_side = kind == TableKind::WDL ? side : 0;

  Square squares[SQUARE_NB];
  Piece pieces[SQUARE_NB];
  int size = 0;
  int file = 0;
  Bitboard lead_pawns = 0;

  if (e.has_pawns) {
    // The leading pawns' colour is the one of the first piece of the sub-tables.
    const Piece lead = e.sub_tables[table_side][0].pieces[0];
    lead_pawns = pos.pieces(Color(color_of(lead) ^ int(flip)), PAWN);
    for (Bitboard b = lead_pawns; b;) {
      squares[size] = Square(pop_lsb(b) ^ flip_squares);
      pieces[size++] = lead;
    }
    Square* first = std::max_element(squares, squares + size,
                                     [](Square a, Square b) { return enc.map_pawns[a] < enc.map_pawns[b]; });
    std::swap(squares[0], *first);
    file = std::min<int>(file_of(squares[0]), 7 - file_of(squares[0]));
  }
  const int lead_count = size;

  const SubTable& d = e.sub_tables[table_side][file];
  // A DTZ sub-table holds one side to move: with FLAG_STM set and side 0 the other side is
  // reported, and probe_dtz then searches one ply.
  if (kind == TableKind::DTZ && (d.flags & FLAG_STM) != side && !(e.key == e.key2 && !e.has_pawns)) {
    *result = TB_PROBE_OTHER_SIDE;
    return 0;
  }

  for (Bitboard b = pos.pieces() ^ lead_pawns; b;) {
    const Square s = pop_lsb(b);
    squares[size] = Square(s ^ flip_squares);
    pieces[size++] = Piece(pos.piece_on(s) ^ flip_color);
  }
  *table_out = &e;
  *sub_out = &d;
  return decompress(e, d, encode(e, d, squares, pieces, size, lead_count));
}

}  // namespace

// The caller must not pass a *result that already holds TB_PROBE_FAIL: read_table writes it only
// when it gives up, so an old failure would be taken for a new one.
WdlScore probe_table_wdl(const Position& pos, TbProbeResult* result) {
  if (pos.count_all() == 2) return WDL_DRAW;  // bare kings
  const EndgameTable* e;
  const SubTable* d;
  const int v = read_table(pos, TableKind::WDL, result, &e, &d);
  // Must come before e and d are used, as a failed read leaves them unassigned.
  if (*result == TB_PROBE_FAIL) return WDL_DRAW;
  // A WDL table stores 0 (loss) to 4 (win); any other value is damage, and
  // the callers index tables with the outcome.
  if (v < 0 || v > 4) corrupted_table(e->path);
  return WdlScore(v - 2);
}

int probe_table_dtz(const Position& pos, WdlScore wdl, TbProbeResult* result) {
  if (pos.count_all() == 2) return 0;
  const EndgameTable* table;
  const SubTable* sub;
  int v = read_table(pos, TableKind::DTZ, result, &table, &sub);
  if (*result == TB_PROBE_FAIL || *result == TB_PROBE_OTHER_SIDE) return 0;
  const EndgameTable& e = *table;
  const SubTable& d = *sub;

  if (d.flags & FLAG_MAPPED) {
    // Leads from the outcome to the order of the maps: win 0, loss 1, cursed win 2, blessed loss
    // 3. The draw entry is a filler, as probe_dtz returns earlier for draws.
    constexpr int value_class[5] = {1, 3, 0, 2, 0};
    const bool wide = d.flags & FLAG_WIDE;
    // value_map_start counts entries, not bytes: start 10 and v 3 make entry 13, at byte 26 of a
    // wide map.
    const std::uint64_t entry = std::uint64_t(d.value_map_start[value_class[wdl + 2]]) + std::uint64_t(v);
    const std::uint64_t offset = std::uint64_t(e.value_map - e.base) + entry * (wide ? 2 : 1);
    if (offset + (wide ? 2 : 1) > e.file_size()) corrupted_table(e.path);
    const std::uint8_t* p = e.base + offset;
    v = wide ? (p[0] | (p[1] << 8)) : p[0];
  }
  if ((wdl == WDL_WIN && !(d.flags & FLAG_WIN_PLIES)) || (wdl == WDL_LOSS && !(d.flags & FLAG_LOSS_PLIES)) ||
      wdl == WDL_CURSED_WIN || wdl == WDL_BLESSED_LOSS)
    v *= 2;
  // A stored 0 means one ply. A stored 5 for a win gives 5 * 2 + 1 = 11 without FLAG_WIN_PLIES and
  // 6 with it.
  return v + 1;
}

}  // namespace Tarnwick::Tablebases
