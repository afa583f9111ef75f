// The Syzygy table reader on damaged files. Input: a table choice, a count
// of edits, the edits (byte changes, a cut, zero bytes added; many of them in
// the header), then positions of the table's material (a square per piece,
// side to move). The damaged file is written beside an intact copy of its
// partner (.rtbw/.rtbz) into a folder of its own, the tables are loaded from
// there and the positions probed. A probe must answer or take the engine's
// fatal path naming the file, which throws here instead of ending the
// process. Without the tables in ../shared/syzygy the harness exits with 77.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "core/bitboard.h"
#include "core/position.h"
#include "fuzz_support.h"
#include "placement_fen.h"
#include "syzygy/tbprobe.h"

using namespace Tarnwick;
namespace fs = std::filesystem;

namespace {

struct Table {
  const char* material;  // as in the file name
  const char* pieces;    // FEN letters of the pieces in that order
};
const Table TABLES[] = {{"KRvK", "KRk"}, {"KQvK", "KQk"}, {"KPvK", "KPk"},     {"KBvKN", "KBkn"},
                        {"KRvKR", "KRkr"}, {"KPvKP", "KPkp"}, {"KNvK", "KNk"}};
constexpr int TABLE_COUNT = int(sizeof TABLES / sizeof TABLES[0]);

const fs::path SOURCE = VELMORA_SHARED_DIR "/syzygy";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The original files, read once.
std::vector<std::string> originals[TABLE_COUNT];
fs::path folder;
std::stringstream messages;  // what the fatal path writes to std::cerr
std::stringstream discarded;

std::string damaged(std::string file, velmora_fuzz::ByteReader& in) {
  const int edits = in.u8() % 16;
  for (int i = 0; i < edits && !in.empty(); ++i) {
    const std::uint8_t kind = in.u8();
    const std::uint16_t where = in.u16();
    const std::uint8_t value = in.u8();
    if (file.empty()) file.push_back('\0');
    switch (kind % 8) {
      case 0:  // a cut, mostly at a length the reader accepts (64n + 16)
        file.resize(std::min<std::size_t>(file.size(), (kind & 8) ? where : (where & ~63u) + 16));
        break;
      case 1:  // zero bytes added at the end
        file.append(std::size_t(value) * ((kind & 8) ? 64 : 1), '\0');
        break;
      case 2:
      case 3:
      case 4:  // in the header
        file[std::size_t(where % 64) % file.size()] ^= char(value | 1);
        break;
      default:
        file[where % file.size()] ^= char(value | 1);
        break;
    }
  }
  return file;
}

// A position of the table's material from four bytes, when it is legal.
bool make_position(const Table& t, velmora_fuzz::ByteReader& in, Position& pos, StateInfo& st) {
  char board[64];
  std::fill(board, board + 64, '.');
  const std::string pieces = t.pieces;
  const std::uint8_t stm = in.u8();
  for (char p : pieces) {
    const int s = in.u8() & 63;
    if (board[s] != '.') return false;
    board[s] = p;
  }
  std::string fen = velmora_test::placement_fen(board);
  fen += (stm & 1) ? " b - - " : " w - - ";
  fen += std::to_string(stm >> 1) + " 1";
  return !pos.set_from_fen(fen, false, st);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!fs::exists(SOURCE / "KRvK.rtbw")) {
    std::fprintf(stderr, "no tablebase files in %s: skipped\n", SOURCE.c_str());
    std::exit(77);
  }
  init_bitboards();
  Position::init();
  velmora_fuzz::install_fatal_exit_handler();
  for (int t = 0; t < TABLE_COUNT; ++t)
    for (const char* ext : {".rtbw", ".rtbz"})
      originals[t].push_back(read_file(SOURCE / (std::string(TABLES[t].material) + ext)));
  char name[] = "/tmp/velmora-syzygy-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(name));
  folder = name;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(folder, ec);
  });
  std::cout.rdbuf(discarded.rdbuf());
  std::cerr.rdbuf(messages.rdbuf());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmora_fuzz::ByteReader in(data, size);
  const std::uint8_t choice = in.u8();
  const Table& table = TABLES[(choice >> 1) % TABLE_COUNT];
  const int index = int(&table - TABLES);
  const int which = choice & 1;  // 0: the WDL file is damaged, 1: the DTZ file
  const std::string ext[2] = {".rtbw", ".rtbz"};

  std::vector<fs::path> old_files;
  for (const auto& entry : fs::directory_iterator(folder)) old_files.push_back(entry.path());
  for (const fs::path& p : old_files) fs::remove(p);
  const fs::path target = folder / (std::string(table.material) + ext[which]);
  write_file(target, damaged(originals[index][which], in));
  write_file(folder / (std::string(table.material) + ext[1 - which]), originals[index][1 - which]);
  Tablebases::init_tablebases(folder.string());
  discarded.str("");

  for (int n = 0; n < 16 && !in.empty(); ++n) {
    Position pos;
    StateInfo st;
    if (!make_position(table, in, pos, st)) continue;
    messages.str("");
    try {
      Tablebases::TbProbeResult result = Tablebases::TB_PROBE_OK;
      const Tablebases::WdlScore wdl = Tablebases::probe_wdl(pos, &result);
      FUZZ_CHECK(wdl >= Tablebases::WDL_LOSS && wdl <= Tablebases::WDL_WIN);
      result = Tablebases::TB_PROBE_OK;
      (void)Tablebases::probe_dtz(pos, &result);
      (void)Tablebases::probe_report(pos);
    } catch (const velmora_fuzz::FatalExit& exit) {
      FUZZ_CHECK(exit.status == 1);
      // The message names a file of this folder.
      FUZZ_CHECK(messages.str().find(folder.string()) != std::string::npos);
      break;
    }
  }
  Tablebases::init_tablebases("");
  return 0;
}
