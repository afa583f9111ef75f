// Damaged table files end the process with a message naming the file. The
// damage is applied to copies of the real KRvK file (from the 3-piece tables
// in tests/fixtures/syzygy) in a temporary folder.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "damaged_table_files.h"

#include "core/bitboard.h"
#include "core/position.h"
#include "syzygy/tbprobe.h"

using namespace Tarnwick;
using namespace Tarnwick::Tablebases;
using namespace velmora_test;
namespace fs = std::filesystem;

namespace {

const fs::path TB_DIR = fs::path(VELMORA_FIXTURES_DIR) / "syzygy";
const char* KRVK_WIN = "8/8/8/8/2k5/8/3K4/5R2 w - - 0 1";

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
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    original = read_file(TB_DIR / "KRvK.rtbw");
    ASSERT_GT(original.size(), 200u);
  }
  std::string path() const { return (damaged_dir() / "KRvK.rtbw").string(); }
  Bytes original;
};

}  // namespace

TEST_F(DamagedFiles, SizeNotSixteenMoreThanAMultipleOf64IsCorrupt) {
  for (std::size_t size : {original.size() - 1, std::size_t(64)})
    EXPECT_EXIT(probe_with(truncated(original, size)), testing::ExitedWithCode(1),
                "^Corrupt tablebase file " + path() + "\n$");
}

TEST_F(DamagedFiles, StructuralDamageIsReportedAsCorruptedTable) {
  const Bytes bad_magic = with_bad_magic(original);
  const Bytes cut_short = truncated(original, 80);                      // passes the size test
  const Bytes cut_blocks = truncated(original, original.size() - 64);   // data blocks run past the end
  const Bytes cycle = with_symbol_tree_cycle(original);

  for (const Bytes* damaged : {&bad_magic, &cut_short, &cut_blocks, &cycle})
    EXPECT_EXIT(probe_with(*damaged), testing::ExitedWithCode(1), "^Corrupted table in file " + path() + "\n$");
}

// A file cut short after it was mapped (rewritten in place while the engine
// runs): the next probe reads past its new end, which the system reports as
// a bus error; the engine ends with the damaged-table message instead.
TEST_F(DamagedFiles, FileCutShortWhileMappedIsReported) {
  auto probe_then_cut = [&] {
    probe_with(original);  // maps the intact file
    fs::resize_file(path(), 0);
    // With Black to move the outcome is read from the file's data blocks
    // (for White every position is a win, which the reader took from the
    // header when it mapped the file).
    Position pos;
    StateInfo st;
    pos.set_from_fen("8/8/8/8/2k5/8/3K4/5R2 b - - 0 1", false, st);
    TbProbeResult result = TB_PROBE_OK;
    probe_wdl(pos, &result);
  };
  EXPECT_EXIT(probe_then_cut(), testing::ExitedWithCode(1),
              "^Tablebase file " + path() + " was cut short while in use\n$");
}
