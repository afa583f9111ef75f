// Tablebase lookups against the real 3- and 4-piece files: every listed
// position gets the outcome and distance an independent prober gives. The
// 3-piece tables come with the tests (tests/fixtures/syzygy); the 4-piece
// ones are read from ../shared/syzygy and skipped without it.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/bitboard.h"
#include "core/movegen.h"
#include "core/position.h"
#include "placement_fen.h"
#include "syzygy/registry.h"
#include "syzygy/tbprobe.h"

using namespace Tarnwick;
using namespace Tarnwick::Tablebases;
namespace fs = std::filesystem;

namespace {

const fs::path TB_DIR = fs::path(VELMORA_SHARED_DIR) / "syzygy";         // 3 and 4 pieces
const fs::path FIXTURE_DIR = fs::path(VELMORA_FIXTURES_DIR) / "syzygy";  // 3 pieces

// A set of tables: its folder, the piece count its tests cover, the scan's
// report and its materials.
struct TableSet {
  const char* name;
  fs::path dir;
  int pieces;
  const char* found;
  std::vector<std::string> materials;
};

// Names the set in test listings instead of its bytes.
void PrintTo(const TableSet& set, std::ostream* os) { *os << set.name; }

const TableSet THREE_PIECES = {"ThreePieces",
                               FIXTURE_DIR,
                               3,
                               "info string Found 5 WDL and 5 DTZ tablebase files (up to 3-man).\n",
                               {"KQvK", "KRvK", "KBvK", "KNvK", "KPvK"}};
const TableSet FOUR_PIECES = {
    "FourPieces",
    TB_DIR,
    4,
    "info string Found 35 WDL and 35 DTZ tablebase files (up to 4-man).\n",
    {"KQQvK", "KQRvK", "KQBvK", "KQNvK", "KQPvK", "KRRvK", "KRBvK", "KRNvK", "KRPvK", "KBBvK",
     "KBNvK", "KBPvK", "KNNvK", "KNPvK", "KPPvK", "KQvKQ", "KQvKR", "KQvKB", "KQvKN", "KQvKP",
     "KRvKR", "KRvKB", "KRvKN", "KRvKP", "KBvKB", "KBvKN", "KBvKP", "KNvKN", "KNvKP", "KPvKP"}};

void init_core() {
  static bool done = false;
  if (!done) {
    init_bitboards();
    Position::init();
    done = true;
  }
}

// Re-initialises the registry and returns what it printed.
std::string init_quietly(const std::string& paths) {
  testing::internal::CaptureStdout();
  init_tablebases(paths);
  return testing::internal::GetCapturedStdout();
}

struct Probe {
  WdlScore wdl;
  TbProbeResult wdl_result;
  int dtz;
  TbProbeResult dtz_result;
};

Probe probe(const std::string& fen) {
  Position pos;
  StateInfo st;
  EXPECT_FALSE(pos.set_from_fen(fen, false, st)) << fen;
  const std::string before = pos.fen();
  Probe p;
  p.wdl_result = TB_PROBE_OK;
  p.wdl = probe_wdl(pos, &p.wdl_result);
  p.dtz = probe_dtz(pos, &p.dtz_result);
  EXPECT_EQ(pos.fen(), before) << "the position must come back unchanged";
  return p;
}

struct Listed {
  std::string fen;
  int wdl, dtz;
};

// The listed positions of the set's folder that have exactly its piece count.
std::vector<Listed> listed_probes(const TableSet& set) {
  std::vector<Listed> out;
  std::ifstream in(set.dir / "probes.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::string fen, wdl, dtz;
    std::istringstream fields(line);
    std::getline(fields, fen, ';');
    std::getline(fields, wdl, ';');
    std::getline(fields, dtz, ';');
    const std::string board = fen.substr(0, fen.find(' '));
    if (std::count_if(board.begin(), board.end(), [](char c) { return std::isalpha(c); }) == set.pieces)
      out.push_back({fen, std::stoi(wdl), std::stoi(dtz)});
  }
  return out;
}

class SyzygyFiles : public testing::TestWithParam<TableSet> {
 protected:
  void SetUp() override {
    if (!fs::is_directory(GetParam().dir))
      GTEST_SKIP() << GetParam().pieces << "-piece tables: no tablebase files in " << GetParam().dir;
    init_core();
    init_quietly(GetParam().dir.string());
  }
  void TearDown() override { init_quietly(""); }
};

}  // namespace

TEST_P(SyzygyFiles, EveryListedPositionGetsTheListedOutcomeAndDistance) {
  const std::vector<Listed> list = listed_probes(GetParam());
  ASSERT_FALSE(list.empty()) << "probes.txt missing or empty";
  for (const Listed& l : list) {
    const Probe p = probe(l.fen);
    EXPECT_NE(p.wdl_result, TB_PROBE_FAIL) << l.fen;
    EXPECT_NE(p.dtz_result, TB_PROBE_FAIL) << l.fen;
    EXPECT_EQ(int(p.wdl), l.wdl) << l.fen;
    EXPECT_EQ(p.dtz, l.dtz) << l.fen;
  }
}

// Two threads race through the first probes of every table: the lazy
// mapping must give both the same answers (run under ThreadSanitizer too).
TEST_P(SyzygyFiles, ThreadsProbingAtOnceAgree) {
  const std::vector<Listed> list = listed_probes(GetParam());
  ASSERT_FALSE(list.empty());
  std::atomic<int> wrong{0};
  auto work = [&](bool reverse) {
    for (std::size_t n = 0; n < list.size(); ++n) {
      const Listed& l = list[reverse ? list.size() - 1 - n : n];
      Position pos;
      StateInfo st;
      pos.set_from_fen(l.fen, false, st);
      TbProbeResult r1 = TB_PROBE_OK, r2 = TB_PROBE_OK;
      if (probe_wdl(pos, &r1) != l.wdl || probe_dtz(pos, &r2) != l.dtz) ++wrong;
    }
  };
  std::thread a(work, false), b(work, true);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Over random positions of every material, outcome and distance agree with
// the best move: a win has a move to a lost position and its distance is one
// more than the best such move's, a loss has no escape. This reads every
// sub-table of every file.
TEST_P(SyzygyFiles, OutcomesAgreeWithTheBestMoveEverywhere) {
  const std::vector<std::string>& materials = GetParam().materials;
  std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
  auto next = [&]() {
    seed ^= seed >> 12, seed ^= seed << 25, seed ^= seed >> 27;
    return seed * 0x2545F4914F6CDD1DULL;
  };
  for (const std::string& material : materials) {
    for (int n = 0; n < 60;) {
      // Random placement: white pieces before the 'v', black after it.
      char board[64];
      std::fill(board, board + 64, '.');
      bool white = true;
      for (char c : material) {
        if (c == 'v') {
          white = false;
          continue;
        }
        int s;
        do s = int(next() % 64);
        while (board[s] != '.' || (c == 'P' && (s < 8 || s >= 56)));
        board[s] = white ? c : char(std::tolower(c));
      }
      std::string fen = velmora_test::placement_fen(board);
      fen += next() & 1 ? " w - - 0 1" : " b - - 0 1";
      Position pos;
      StateInfo st;
      if (pos.set_from_fen(fen, false, st)) continue;  // kings in contact or in capture
      ++n;

      TbProbeResult result = TB_PROBE_OK;
      const int wdl = probe_wdl(pos, &result);
      const int dtz = probe_dtz(pos, &result);
      ASSERT_NE(result, TB_PROBE_FAIL) << fen;

      // Best reply outcome, and the distance through the best non-zeroing
      // move (the winner shortens it, the loser stretches it).
      int best = -3, best_dtz = 100000;
      bool zeroing_win = false;
      StateInfo child;
      MoveList moves(pos);
      for (Move m : moves) {
        const bool zeroing = pos.is_capture(m) || type_of(pos.moved_piece(m)) == PAWN;
        pos.do_move(m, child);
        TbProbeResult r = TB_PROBE_OK;
        const int w = -int(probe_wdl(pos, &r));
        const int d = -probe_dtz(pos, &r);
        const bool mates = pos.checkers() && MoveList(pos).empty();
        pos.undo_move(m);
        ASSERT_NE(r, TB_PROBE_FAIL) << fen;
        best = std::max(best, w);
        if (zeroing)
          zeroing_win |= w == WDL_WIN;
        else if (wdl == WDL_WIN && w == WDL_WIN)
          best_dtz = std::min(best_dtz, mates ? 1 : d + 1);
        else if (wdl == WDL_LOSS)
          best_dtz = std::min(best_dtz, d - 1);
      }
      if (moves.empty()) best = pos.checkers() ? -2 : 0;
      EXPECT_EQ((wdl > 0) - (wdl < 0), (best > 0) - (best < 0)) << fen;
      EXPECT_EQ((dtz > 0) - (dtz < 0), (wdl > 0) - (wdl < 0)) << fen;
      // Distances stored in moves rather than plies may be one ply long.
      if ((wdl == WDL_WIN && !zeroing_win) || (wdl == WDL_LOSS && best_dtz != 100000)) {
        EXPECT_LE(std::abs(best_dtz - dtz), 1) << fen << " dtz " << dtz << " via best move " << best_dtz;
      }
      if (wdl == WDL_WIN && zeroing_win) {
        EXPECT_EQ(dtz, 1) << fen;
      }
    }
  }
}

TEST_P(SyzygyFiles, ScanReportsTheFilesFoundAndTheLargestMaterial) {
  EXPECT_EQ(init_quietly(GetParam().dir.string()), GetParam().found);
  EXPECT_EQ(max_pieces(), GetParam().pieces);
  // (Folder lists and their separators: the protocol tests, through "SyzygyPath".)
}

// The tables store neither fifty-move counters nor en-passant rights. A
// counter is the caller's business (the root ranking and the search weigh
// it), so a probe answers the same whatever the counter: every listed
// position, with counters up to and past the fifty-move limit, keeps the
// values the independent prober gives for it.
TEST_P(SyzygyFiles, FiftyMoveCountersLeaveTheProbesAlone) {
  const std::vector<Listed> list = listed_probes(GetParam());
  ASSERT_FALSE(list.empty());
  for (const Listed& l : list) {
    const std::string board_and_rights = l.fen.substr(0, l.fen.size() - std::string(" 0 1").size());
    for (int counter : {1, 37, 99, 100, 150}) {
      const std::string fen = board_and_rights + " " + std::to_string(counter) + " 90";
      const Probe p = probe(fen);
      EXPECT_EQ(int(p.wdl), l.wdl) << fen;
      EXPECT_EQ(p.dtz, l.dtz) << fen;
    }
  }
}

// An en-passant right, for which the tables hold no value, is resolved by
// searching the capture. Each case turns on it: the same board without the
// right has another value. The expected values follow from the capture: a
// zeroing move that wins makes the distance 1.
TEST(SyzygyEnPassant, TheCaptureDecidesWhereTheStoredValueWouldBeWrong) {
  if (!fs::is_directory(TB_DIR)) GTEST_SKIP() << "needs the 4-piece KPvKP files: no tablebase files in " << TB_DIR;
  init_core();
  init_quietly(TB_DIR.string());
  const struct Case {
    const char* what;
    const char* fen;
    int wdl, dtz;
    int wdl_without_right;
  } cases[] = {
      // Ka7 is the only other move, and the b-pawn runs home; axb6 queens.
      {"the capture wins a lost ending", "8/8/K1k5/Pp6/8/8/8/8 w - b6 0 1", WDL_WIN, 1, WDL_LOSS},
      {"the same with Black to move", "8/8/8/8/pP6/k1K5/8/8 b - b3 0 1", WDL_WIN, 1, WDL_LOSS},
      // Kb8 loses to the a-pawn; after bxa6 Kxa6 only the kings are left.
      {"the capture saves a lost ending", "K7/8/1k6/pP6/8/8/8/8 w - a6 0 1", WDL_DRAW, 0, WDL_LOSS},
      // The pawn that gives check is taken, and the new pawn runs home.
      {"the capture answers a check and wins", "8/8/8/Pp6/K1k5/8/8/8 w - b6 0 1", WDL_WIN, 1, WDL_DRAW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Probe p = probe(c.fen);
    EXPECT_EQ(int(p.wdl), c.wdl) << c.fen;
    EXPECT_EQ(p.dtz, c.dtz) << c.fen;

    std::string without = c.fen;
    without.replace(without.find(" 0 1") - 2, 2, "-");
    EXPECT_EQ(int(probe(without).wdl), c.wdl_without_right) << without;

    // One ply of search over the children, which carry no en-passant right.
    Position pos;
    StateInfo st, child;
    ASSERT_FALSE(pos.set_from_fen(c.fen, false, st));
    int best = WDL_LOSS;
    for (Move m : MoveList(pos)) {
      pos.do_move(m, child);
      TbProbeResult r = TB_PROBE_OK;
      best = std::max(best, -int(probe_wdl(pos, &r)));
      pos.undo_move(m);
    }
    EXPECT_EQ(best, c.wdl) << c.fen;
  }
  init_quietly("");
}

INSTANTIATE_TEST_SUITE_P(Tables, SyzygyFiles, testing::Values(THREE_PIECES, FOUR_PIECES),
                         [](const testing::TestParamInfo<TableSet>& info) { return std::string(info.param.name); });

TEST(SyzygyNoFiles, BareKingsAreDrawnWithoutAnyTable) {
  init_core();
  init_quietly("");
  const Probe p = probe("8/8/3k4/8/8/4K3/8/8 w - - 0 1");
  EXPECT_EQ(p.wdl, WDL_DRAW);
  EXPECT_EQ(p.wdl_result, TB_PROBE_OK);
  EXPECT_EQ(p.dtz, 0);
}

// A folder with a complete KRvK pair, only the WDL file of KQvK and only the
// DTZ file of KBNvK (a 4-piece file).
TEST(SyzygyPartialFiles, MissingFilesFallBackSilently) {
  if (!fs::is_directory(TB_DIR)) GTEST_SKIP() << "needs the 4-piece KBNvK file: no tablebase files in " << TB_DIR;
  init_core();
  const fs::path dir = fs::path(testing::TempDir()) / "syzygy_partial";
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* name : {"KRvK.rtbw", "KRvK.rtbz", "KQvK.rtbw", "KBNvK.rtbz"})
    fs::copy_file(TB_DIR / name, dir / name);

  EXPECT_EQ(init_quietly(dir.string()), "info string Found 2 WDL and 2 DTZ tablebase files (up to 3-man).\n");
  EXPECT_EQ(max_pieces(), 3);

  const Probe rook = probe("8/8/8/8/2k5/8/3K4/5R2 w - - 0 1");
  EXPECT_EQ(rook.wdl, WDL_WIN);
  EXPECT_NE(rook.dtz_result, TB_PROBE_FAIL);
  EXPECT_GT(rook.dtz, 0);

  const Probe queen = probe("8/8/8/8/2k5/8/3K4/7Q w - - 0 1");
  EXPECT_EQ(queen.wdl, WDL_WIN);
  EXPECT_NE(queen.wdl_result, TB_PROBE_FAIL);
  EXPECT_EQ(queen.dtz_result, TB_PROBE_FAIL);
  EXPECT_EQ(queen.dtz, 0);

  const Probe minors = probe("8/8/8/8/2k5/8/3K4/4BN2 w - - 0 1");
  EXPECT_EQ(minors.wdl_result, TB_PROBE_FAIL);
  EXPECT_EQ(minors.dtz_result, TB_PROBE_FAIL);
  init_quietly("");
  fs::remove_all(dir);
}
