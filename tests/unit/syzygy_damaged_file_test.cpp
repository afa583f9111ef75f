// Damaged table files end the process with a message naming the file. The
// damage is applied to copies of the real files in a temporary folder.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bitboard.h"
#include "core/position.h"
#include "syzygy/tbprobe.h"

using namespace Tarnwick;
using namespace Tarnwick::Tablebases;
namespace fs = std::filesystem;

namespace {

const fs::path TB_DIR = fs::path(VELMORA_SHARED_DIR) / "syzygy";
const char* KRVK_WIN = "8/8/8/8/2k5/8/3K4/5R2 w - - 0 1";

using Bytes = std::vector<char>;

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const Bytes& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Offset of the pair tree of the first coded sub-table of a pawnless
// two-sided WDL file with three pieces, and its symbol count.
std::size_t first_symbol_tree(const Bytes& f, int* symbols) {
  auto byte = [&](std::size_t i) { return std::uint8_t(f[i]); };
  std::size_t p = 4 + 1 + 1 + 3;  // magic, header, order, pieces
  p += p & 1;
  if (byte(p) & 0x80) p += 2;  // a single-value sub-table first
  EXPECT_FALSE(byte(p) & 0x80) << "expected a coded sub-table";
  const int count = byte(p + 8) - byte(p + 9) + 1;
  p += 10 + 2 * count;
  *symbols = byte(p) | (byte(p + 1) << 8);
  return p + 2;
}

// A folder of its own for each test: ctest runs the tests of this file in
// parallel processes, and a death test's child must find its parent's folder.
fs::path damaged_dir() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  return fs::path(testing::TempDir()) / (std::string("syzygy_damaged_") + info->name());
}

// Probes KRvK from a folder holding the given WDL file content.
void probe_with(const Bytes& wdl) {
  const fs::path dir = damaged_dir();
  fs::remove_all(dir);
  fs::create_directories(dir);
  write_file(dir / "KRvK.rtbw", wdl);
  init_bitboards();
  Position::init();
  init_tablebases(dir.string());
  Position pos;
  StateInfo st;
  pos.set_from_fen(KRVK_WIN, false, st);
  TbProbeResult result = TB_PROBE_OK;
  probe_wdl(pos, &result);
}

class DamagedFiles : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(TB_DIR)) GTEST_SKIP() << "no tablebase files in " << TB_DIR;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    original = read_file(TB_DIR / "KRvK.rtbw");
    ASSERT_GT(original.size(), 200u);
  }
  std::string path() const { return (damaged_dir() / "KRvK.rtbw").string(); }
  Bytes original;
};

}  // namespace

TEST_F(DamagedFiles, SizeNotSixteenMoreThanAMultipleOf64IsCorrupt) {
  Bytes truncated(original.begin(), original.end() - 1);
  EXPECT_EXIT(probe_with(truncated), testing::ExitedWithCode(1), "^Corrupt tablebase file " + path() + "\n$");
  Bytes small(original.begin(), original.begin() + 64);
  EXPECT_EXIT(probe_with(small), testing::ExitedWithCode(1), "^Corrupt tablebase file " + path() + "\n$");
}

TEST_F(DamagedFiles, StructuralDamageIsReportedAsCorruptedTable) {
  Bytes bad_magic = original;
  bad_magic[0] ^= 0x01;
  Bytes cut_short(original.begin(), original.begin() + 80);  // passes the size test
  Bytes cut_blocks(original.begin(), original.end() - 64);   // data blocks run past the end

  int symbols = 0;
  const std::size_t tree = first_symbol_tree(original, &symbols);
  ASSERT_GT(symbols, 1);
  Bytes cycle = original;
  // Symbol 0 becomes a pair whose children are itself.
  cycle[tree] = 0;
  cycle[tree + 1] = 0;
  cycle[tree + 2] = 0;

  for (const Bytes* damaged : {&bad_magic, &cut_short, &cut_blocks, &cycle})
    EXPECT_EXIT(probe_with(*damaged), testing::ExitedWithCode(1), "^Corrupted table in file " + path() + "\n$");
}
