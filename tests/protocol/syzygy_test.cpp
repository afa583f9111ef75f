// Syzygy tablebases through the real binary: the scan report of
// "SyzygyPath", the probe lines of "d", searches of tablebase positions,
// root moves that throw a win away, and damaged files ending the process.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "damaged_table_files.h"
#include "protocol_client.h"

using namespace velmora_test;
namespace fs = std::filesystem;

namespace {

const fs::path TB_DIR = fs::path(VELMORA_SHARED_DIR) / "syzygy";

// Score in centipawns, tablebase hits and first PV move of a full info line.
const std::regex INFO_LINE(R"(info depth \d+ .*multipv (\d+) score cp (-?\d+) .*tbhits (\d+) time \d+ pv (\S+).*)");

// Tablebase wins print as cp 20000 minus the plies to the win.
bool is_tablebase_win(int cp) { return cp >= 20000 - 246 && cp <= 20000; }

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// A fresh temporary folder named after the running test.
fs::path temp_dir(const std::string& suffix) {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  const fs::path dir = fs::path(testing::TempDir()) / ("syzygy_protocol_" + std::string(info->name()) + suffix);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

Lines set_path(EngineProcess& engine, const std::string& value) {
  engine.send("setoption name SyzygyPath value " + value);
  return until_ready(engine);
}

// The tablebase lines of "d" for a position.
Lines probe_lines(EngineProcess& engine, const std::string& position) {
  engine.send("position fen " + position);
  engine.send("d");
  Lines tb;
  for (const auto& line : until_ready(engine))
    if (starts_with(line, "Tablebases")) tb.push_back(line);
  return tb;
}

// The outcome for the side to move after `move`, from the "d" probe line.
int outcome_after(EngineProcess& engine, const std::string& fen, const std::string& move) {
  const Lines tb = probe_lines(engine, fen + " moves " + move);
  if (tb.empty()) {
    ADD_FAILURE() << "no probe lines after " << move;
    return 0;
  }
  return std::stoi(tb[0].substr(std::string("Tablebases WDL: ").size()));
}

// The legal moves of the position, from "go perft 1".
std::vector<std::string> legal_moves(EngineProcess& engine, const std::string& fen) {
  engine.send("position fen " + fen);
  engine.send("go perft 1");
  std::vector<std::string> moves;
  for (const auto& line : engine.read_until([](const std::string& l) { return starts_with(l, "Nodes searched: "); }))
    if (line.size() > 4 && line.substr(line.size() - 3) == ": 1") moves.push_back(line.substr(0, line.size() - 3));
  return moves;
}

struct Info {
  int multipv, cp;
  long long tbhits;
  std::string first_move;
};

// Runs a search to its best move; the parsed full info lines and the move.
std::vector<Info> search(EngineProcess& engine, const std::string& go, std::string* best) {
  engine.send(go);
  std::vector<Info> infos;
  for (const auto& line : engine.read_until([](const std::string& l) { return starts_with(l, "bestmove "); })) {
    std::smatch m;
    if (std::regex_match(line, m, INFO_LINE))
      infos.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoll(m[3]), m[4]});
    else if (starts_with(line, "bestmove "))
      *best = line.substr(9, line.find(' ', 9) - 9);
    else
      EXPECT_TRUE(starts_with(line, "info string") || line.find(" currmove ") != std::string::npos) << line;
  }
  return infos;
}

class SyzygyProtocol : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(TB_DIR)) GTEST_SKIP() << "no tablebase files in " << TB_DIR;
    EXPECT_EQ(engine.read_line(), banner());
  }
  void TearDown() override {
    if (IsSkipped()) return;
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
  }
  EngineProcess engine;
};

}  // namespace

// Folder lists and their separators, on the 3-piece tables that come with
// the tests: two folders with one material each, and only a list that
// really names both finds both.
TEST(SyzygyPathScan, ReportsTheFilesFoundInEveryListedDirectory) {
  const fs::path three = fs::path(VELMORA_FIXTURES_DIR) / "syzygy";
  const fs::path rook = temp_dir("_rook"), queen = temp_dir("_queen");
  for (const char* ext : {".rtbw", ".rtbz"}) {
    fs::copy_file(three / ("KRvK" + std::string(ext)), rook / ("KRvK" + std::string(ext)));
    fs::copy_file(three / ("KQvK" + std::string(ext)), queen / ("KQvK" + std::string(ext)));
  }
  // Beside a rook pair, names of the queen tables that are no regular
  // files: a FIFO nobody writes to (opening it for reading would wait for
  // ever) and a directory. Neither counts, and the scan does not wait.
  const fs::path odd = temp_dir("_odd");
  for (const char* ext : {".rtbw", ".rtbz"})
    fs::copy_file(three / ("KRvK" + std::string(ext)), odd / ("KRvK" + std::string(ext)));
  ASSERT_EQ(mkfifo((odd / "KQvK.rtbw").c_str(), 0600), 0);
  fs::create_directory(odd / "KQvK.rtbz");
  const std::string both = "info string Found 2 WDL and 2 DTZ tablebase files (up to 3-man).";
  struct Case {
    std::string value;
    Lines expected;
  };
  const Case cases[] = {
      {three.string(), {"info string Found 5 WDL and 5 DTZ tablebase files (up to 3-man)."}},
      {rook.string() + ":" + queen.string(), {both}},
      {rook.string() + ";" + queen.string(), {both}},
      {";" + rook.string() + "::/nonexistent;" + queen.string() + ":", {both}},
      {rook.string(), {"info string Found 1 WDL and 1 DTZ tablebase files (up to 3-man)."}},
      {odd.string(), {"info string Found 1 WDL and 1 DTZ tablebase files (up to 3-man)."}},
      {":;;:", {}},  // only separators: no directory, no report
  };
  EngineProcess engine;
  EXPECT_EQ(engine.read_line(), banner());
  for (const Case& c : cases) EXPECT_EQ(set_path(engine, c.value), c.expected) << c.value;
  // The last list registered nothing: positions are not probed.
  EXPECT_EQ(probe_lines(engine, "8/2R5/6k1/8/8/1K6/8/8 w - - 0 1"), Lines{});
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
  for (const fs::path& dir : {rook, queen, odd}) fs::remove_all(dir);
}

TEST_F(SyzygyProtocol, BoardDisplayShowsTheProbeResultsOnceTablesAreSet) {
  const std::string won = "8/2R5/6k1/8/8/1K6/8/8 w - - 0 1";
  EXPECT_EQ(probe_lines(engine, won), Lines{});
  set_path(engine, TB_DIR.string());
  // Outcomes and distances as listed in probes.txt by an independent prober;
  // the number in brackets is the probe state (2: a capture decides).
  struct Case {
    std::string fen;
    Lines expected;
  };
  const Case cases[] = {
      {won, {"Tablebases WDL:    2 (1)", "Tablebases DTZ:   25 (1)"}},
      {"8/8/2K5/1q6/1k6/8/8/8 w - - 0 1", {"Tablebases WDL:   -2 (1)", "Tablebases DTZ:  -12 (1)"}},
      {"8/8/2k5/8/8/8/4K3/5b2 w - - 0 1", {"Tablebases WDL:    0 (1)", "Tablebases DTZ:    0 (1)"}},
      {"8/8/8/8/4k1K1/8/8/1qR5 w - - 0 1", {"Tablebases WDL:    2 (2)", "Tablebases DTZ:    1 (2)"}},
      {"8/8/4k3/8/3q4/8/3Q4/3K2R1 w - - 0 1", {}},  // five pieces: beyond the tables
      {"4k3/8/8/8/8/8/8/R3K3 w Q - 0 1", {}},      // a castling right: not in the tables
  };
  for (const Case& c : cases) EXPECT_EQ(probe_lines(engine, c.fen), c.expected) << c.fen;
}

// A root in the tables reports the ranking's scores; a root with one piece
// too many reaches the tables inside the search, whose probes count up.
TEST_F(SyzygyProtocol, SearchesReportTablebaseScoresAndHitsAndKeepTheWin) {
  set_path(engine, TB_DIR.string());
  const std::string root_in_tables = "8/2R5/6k1/8/8/1K6/8/8 w - - 0 1";
  engine.send("position fen " + root_in_tables);
  std::string best;
  std::vector<Info> infos = search(engine, "go depth 8", &best);
  ASSERT_FALSE(infos.empty());
  for (const Info& i : infos) {
    EXPECT_TRUE(is_tablebase_win(i.cp)) << "cp " << i.cp;
    EXPECT_GT(i.tbhits, 0);
  }
  EXPECT_EQ(outcome_after(engine, root_in_tables, best), -2) << best;

  // White wins the queen; the shallow iterations do not reach the tables yet.
  engine.send("position fen 8/8/4k3/8/3q4/8/3Q4/3K2R1 w - - 0 1");
  infos = search(engine, "go depth 8", &best);
  ASSERT_FALSE(infos.empty());
  for (std::size_t i = 1; i < infos.size(); ++i) EXPECT_GE(infos[i].tbhits, infos[i - 1].tbhits);
  EXPECT_GT(infos.back().tbhits, 0);
  EXPECT_TRUE(is_tablebase_win(infos.back().cp)) << "cp " << infos.back().cp;
  EXPECT_EQ(outcome_after(engine, "8/8/4k3/8/3q4/8/3Q4/3K2R1 w - - 0 1", best), -2) << best;
}

// Black wins with the queen against the rook; many queen moves hang the
// queen or allow a draw. (At the time of writing, a depth-4 search of this
// position without tables played one of those, b7d5, a draw.)
TEST_F(SyzygyProtocol, RootMovesThatThrowTheWinAwayAreSearchedOnlyAfterTheWinningOnes) {
  const std::string fen = "8/1q6/8/8/4k1K1/8/8/2R5 b - - 0 1";
  set_path(engine, TB_DIR.string());
  const std::vector<std::string> moves = legal_moves(engine, fen);
  ASSERT_EQ(moves.size(), 24u);
  std::set<std::string> winning;
  for (const auto& m : moves)
    if (outcome_after(engine, fen, m) == -2) winning.insert(m);
  ASSERT_GT(winning.size(), 0u);
  ASSERT_LT(winning.size(), moves.size());

  // One line per root move: the winning moves come first, with tablebase
  // win scores; every other move follows with a score of at most a draw.
  engine.send("setoption name MultiPV value " + std::to_string(moves.size()));
  engine.send("position fen " + fen);
  std::string best;
  std::map<int, Info> last;  // the last report of each line
  for (const Info& i : search(engine, "go depth 3", &best)) last[i.multipv] = i;
  ASSERT_EQ(last.size(), moves.size());
  std::set<std::string> reported;
  for (const auto& [line, info] : last) {
    reported.insert(info.first_move);
    if (line <= int(winning.size())) {
      EXPECT_TRUE(winning.count(info.first_move)) << "line " << line << ": " << info.first_move;
      EXPECT_TRUE(is_tablebase_win(info.cp)) << "line " << line << ": cp " << info.cp;
    } else {
      EXPECT_FALSE(winning.count(info.first_move)) << "line " << line << ": " << info.first_move;
      EXPECT_LE(info.cp, 0) << "line " << line << ": " << info.first_move;
    }
  }
  EXPECT_EQ(reported.size(), moves.size());

  // With one line, only the winning moves are searched at all.
  engine.send("setoption name MultiPV value 1");
  for (const Info& i : search(engine, "go depth 4", &best))
    EXPECT_TRUE(winning.count(i.first_move)) << i.first_move;
  EXPECT_TRUE(winning.count(best)) << best;
}

TEST(SyzygyDamagedFiles, EndTheProcessWithTheMessageAndStatusOne) {
  // The 3-piece tables of the fixtures hold the KRvK file.
  const Bytes original = read_file(fs::path(VELMORA_FIXTURES_DIR) / "syzygy" / "KRvK.rtbw");
  ASSERT_GT(original.size(), 200u);
  struct Case {
    std::string name, message;
    Bytes content;
  };
  const Case cases[] = {
      {"truncated", "Corrupt tablebase file ", truncated(original, original.size() - 64 - 1)},
      {"bad_magic", "Corrupted table in file ", with_bad_magic(original)},
      {"symbol_tree", "Corrupted table in file ", with_symbol_tree_cycle(original)},
  };
  for (const Case& c : cases) {
    const fs::path dir = temp_dir("_" + c.name);
    const fs::path file = dir / "KRvK.rtbw";
    write_file(file, c.content);
    SessionResult r = run_session({"setoption name SyzygyPath value " + dir.string(),
                                   "position fen 8/2R5/6k1/8/8/1K6/8/8 w - - 0 1", "go depth 5", "isready"});
    EXPECT_EQ(r.exit_status, 1) << c.name;
    EXPECT_EQ(r.errors, c.message + file.string() + "\n") << c.name;
    const Lines out = r.lines();
    ASSERT_GE(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0], "info string Found 1 WDL and 0 DTZ tablebase files (up to 3-man).") << c.name;
    for (const auto& line : out) EXPECT_FALSE(starts_with(line, "bestmove") || line == "readyok") << line;
    fs::remove_all(dir);
  }
}
