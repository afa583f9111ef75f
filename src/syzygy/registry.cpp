/*
 * Finds out which materials have table files and hands out their records by material key.
 * init_tablebases splits the directory list and tries each material; add_table makes a WDL and a
 * DTZ record where a .rtbw file exists and indexes them under both colour orientations. Files are
 * not mapped until ensure_ready is called for a record. find_tables reads the index without a
 * lock, so init_tablebases must not run while probes are in progress.
 */
#include "syzygy/registry.h"

#include <deque>
#include <mutex>

#include "core/position.h"
#include "platform/console.h"
#include "syzygy/encoding_tables.h"
#include "syzygy/tbprobe.h"

namespace Tarnwick::Tablebases {

namespace {

constexpr int INDEX_SLOTS = 4096;

struct IndexSlot {
  Key key = 0;
  EndgameTable* wdl = nullptr;  // null: empty slot
  EndgameTable* dtz = nullptr;
};

std::vector<std::string> tb_paths;
int wdl_file_count = 0;
int dtz_file_count = 0;
int max_piece_count = 0;
// Deques, because emplace_back leaves existing elements in place and the index keeps pointers to
// them.
std::deque<EndgameTable> wdl_tables;
std::deque<EndgameTable> dtz_tables;
// The extra last slot always stays empty and ends every lookup run.
IndexSlot table_index[INDEX_SLOTS + 1];

std::mutex wdl_setup_mutex;
std::mutex dtz_setup_mutex;

// Robin Hood insertion: an entry passes residents whose home slot is not
// further along than its own.
void insert(Key key, EndgameTable* wdl, EndgameTable* dtz) {
  IndexSlot entry{key, wdl, dtz};
  Key home = key & (INDEX_SLOTS - 1);
  for (int slot = int(home);; ++slot) {
    if (slot == INDEX_SLOTS) fatal_error("TB hash table size too low!");
    IndexSlot& s = table_index[slot];
    // An equal key is overwritten: for symmetric material key and key2 match, and the second
    // insert rewrites the same slot.
    if (!s.wdl || s.key == entry.key) {
      s = entry;
      return;
    }
    Key resident_home = s.key & (INDEX_SLOTS - 1);
    // Keeps each run sorted by home slot. An entry with home 5 that meets a resident of home 6 in
    // slot 7 takes slot 7, and the resident moves on from slot 8.
    if (resident_home > home) {
      std::swap(entry, s);
      home = resident_home;
    }
  }
}

// Material key of a set of piece counts, as Position computes it.
Key material_key_of(const std::uint8_t counts[PIECE_NB]) {
  Key k = 0;
  for (Piece p : ALL_REAL_PIECES)
    for (int n = 0; n < counts[p]; ++n) k ^= piece_square_keys[p][8 + n];
  return k;
}

// Fills key, key2 and the material description from a piece-type list of
// the form K... K... (the first side is the one written first in the file name).
void describe_material(EndgameTable& e, const std::vector<PieceType>& list) {
  std::uint8_t counts[PIECE_NB] = {};
  std::uint8_t swapped[PIECE_NB] = {};
  int kings = 0;
  for (PieceType pt : list) {
    if (pt == KING) ++kings;
    Color c = kings == 2 ? BLACK : WHITE;
    counts[make_piece(c, pt)]++;
    swapped[make_piece(opponent(c), pt)]++;
  }
  e.key = material_key_of(counts);
  e.key2 = material_key_of(swapped);
  e.piece_count = std::uint32_t(list.size());
  std::copy(counts, counts + PIECE_NB, e.material);

  const int white_pawns = counts[W_PAWN], black_pawns = counts[B_PAWN];
  e.has_pawns = white_pawns + black_pawns > 0;
  e.has_unique_pieces = false;
  for (Color c : {WHITE, BLACK})
    for (PieceType pt = PAWN; pt <= QUEEN; ++pt)
      if (counts[make_piece(c, pt)] == 1) e.has_unique_pieces = true;
  // The side with fewer pawns leads, provided it has some; a tie goes to white. With 2 white and 1
  // black pawn black leads and pawn_count is {1, 2}; with 0 and 1 it is {1, 0}.
  const bool white_leads = !black_pawns || (white_pawns && black_pawns >= white_pawns);
  e.pawn_count[0] = std::uint8_t(white_leads ? white_pawns : black_pawns);
  e.pawn_count[1] = std::uint8_t(white_leads ? black_pawns : white_pawns);
}

void add_table(const std::vector<PieceType>& list) {
  std::string code;
  int kings = 0;
  for (PieceType pt : list) {
    if (pt == KING && ++kings == 2) code += 'v';
    code += PIECE_CHARS[pt];
  }

  // A DTZ file is counted even when its WDL partner is absent, but the material is registered only
  // with a .rtbw file.
  if (!find_file(code + ".rtbz").empty()) ++dtz_file_count;
  if (find_file(code + ".rtbw").empty()) return;
  ++wdl_file_count;
  max_piece_count = std::max(max_piece_count, int(list.size()));

  EndgameTable& wdl = wdl_tables.emplace_back();
  describe_material(wdl, list);
  EndgameTable& dtz = dtz_tables.emplace_back();
  dtz.key = wdl.key;
  dtz.key2 = wdl.key2;
  dtz.piece_count = wdl.piece_count;
  dtz.has_pawns = wdl.has_pawns;
  dtz.has_unique_pieces = wdl.has_unique_pieces;
  dtz.pawn_count[0] = wdl.pawn_count[0];
  dtz.pawn_count[1] = wdl.pawn_count[1];
  std::copy(wdl.material, wdl.material + PIECE_NB, dtz.material);

  insert(wdl.key, &wdl, &dtz);
  insert(wdl.key2, &wdl, &dtz);
}

// Every material of 3 to 7 pieces, in a fixed order.
void add_all_materials() {
  const PieceType K = KING;
  for (PieceType p1 = PAWN; p1 <= QUEEN; ++p1) {
    add_table({K, p1, K});
    for (PieceType p2 = PAWN; p2 <= p1; ++p2) {
      add_table({K, p1, p2, K});
      add_table({K, p1, K, p2});
      for (PieceType p3 = PAWN; p3 <= QUEEN; ++p3) add_table({K, p1, p2, K, p3});
      for (PieceType p3 = PAWN; p3 <= p2; ++p3) {
        add_table({K, p1, p2, p3, K});
        for (PieceType p4 = PAWN; p4 <= p3; ++p4) {
          add_table({K, p1, p2, p3, p4, K});
          for (PieceType p5 = PAWN; p5 <= p4; ++p5) add_table({K, p1, p2, p3, p4, p5, K});
          for (PieceType p5 = PAWN; p5 <= QUEEN; ++p5) add_table({K, p1, p2, p3, p4, K, p5});
        }
        for (PieceType p4 = PAWN; p4 <= QUEEN; ++p4) {
          add_table({K, p1, p2, p3, K, p4});
          for (PieceType p5 = PAWN; p5 <= p4; ++p5) add_table({K, p1, p2, p3, K, p4, p5});
        }
      }
      // Avoids listing a pairing twice with the sides exchanged: {K, Q, P, K, Q, R} is left out
      // because {K, Q, R, K, Q, P} is generated.
      for (PieceType p3 = PAWN; p3 <= p1; ++p3)
        for (PieceType p4 = PAWN; p4 <= (p3 == p1 ? p2 : p3); ++p4) add_table({K, p1, p2, K, p3, p4});
    }
  }
}

}  // namespace

void init_tablebases(const std::string& paths) {
  for (IndexSlot& s : table_index) s = IndexSlot{};
  wdl_tables.clear();
  dtz_tables.clear();
  max_piece_count = wdl_file_count = dtz_file_count = 0;
  tb_paths.clear();

  // Directories are separated by ';' and, as usual for path lists here, ':'.
  std::string dir;
  // The appended ';' flushes the last directory; empty entries are dropped, so "a;;b" gives a and
  // b.
  for (char c : paths + ';') {
    if (c == ';' || c == ':') {
      if (!dir.empty()) tb_paths.push_back(dir);
      dir.clear();
    } else {
      dir += c;
    }
  }
  if (tb_paths.empty()) return;

  init_encoding_tables();
  add_all_materials();

  sync_println("info string Found " + std::to_string(wdl_file_count) + " WDL and " +
               std::to_string(dtz_file_count) + " DTZ tablebase files (up to " +
               std::to_string(max_piece_count) + "-man).");
}

int max_pieces() { return max_piece_count; }

TablePair find_tables(Key material_key) {
  // Nothing is removed singly, so no gap can lie between a key's home slot and its entry, and the
  // first empty slot proves the key absent.
  for (int slot = int(material_key & (INDEX_SLOTS - 1)); table_index[slot].wdl; ++slot)
    if (table_index[slot].key == material_key) return {table_index[slot].wdl, table_index[slot].dtz};
  return {};
}

std::string find_file(const std::string& name) {
  for (const std::string& dir : tb_paths) {
    std::string path = dir + PATH_SEPARATOR + name;
    if (file_readable(path)) return path;
  }
  return {};
}

std::string material_name(const Position& pos, Key table_key) {
  std::string side[COLOR_NB];
  for (Color c : {WHITE, BLACK})
    for (PieceType pt : {KING, QUEEN, ROOK, BISHOP, KNIGHT, PAWN})
      side[c] += std::string(pos.count(c, pt), PIECE_CHARS[pt]);
  // For a KRvKP table, a position with the black rook has the other key, so black's pieces are
  // written first and the name is again KRvKP.
  return pos.material_key() == table_key ? side[WHITE] + 'v' + side[BLACK] : side[BLACK] + 'v' + side[WHITE];
}

void ensure_ready(EndgameTable& e, TableKind kind, const Position& pos) {
  // Acquire pairs with the release store below: a thread that sees true also sees the parsed
  // fields.
  if (e.ready.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(kind == TableKind::WDL ? wdl_setup_mutex : dtz_setup_mutex);
  // Another thread may have finished while this one waited; the mutex already orders the memory,
  // so relaxed is enough.
  if (e.ready.load(std::memory_order_relaxed)) return;

  const std::string name = material_name(pos, e.key) + (kind == TableKind::WDL ? ".rtbw" : ".rtbz");
  const std::string path = find_file(name);
  if (!path.empty() && !map_and_parse(e, kind, path)) e.base = nullptr;
  // Set even when no file was mapped, so the search for it is not repeated; readers test base to
  // learn whether there is data.
  e.ready.store(true, std::memory_order_release);
}

}  // namespace Tarnwick::Tablebases
