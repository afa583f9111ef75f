/*
 * Checks how bench and speedtest arguments become lists of UCI commands, and how the totals are
 * printed. The helpers wrap an argument string in a stream and hand back the generated commands or
 * plan, so the tests compare text and numbers, not search results. The plan tests use placeholder
 * games that copy only the lengths of the built-in ones; the last test pins those lengths on the
 * real games. A change to the built-in lengths therefore touches both lists and the expected
 * movetimes.
 */
#include "uci/benchmark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <sstream>

#include "uci/options.h"
#include "uci/speedtest_games.h"

using namespace Tarnwick;

namespace {

std::vector<std::string> bench_commands(const std::string& args, const std::string& fen = "8/8/8/8/8/8/8/K6k w - - 0 1") {
  std::istringstream is(args);
  return make_bench_commands(fen, is);
}

long count_prefix(const std::vector<std::string>& v, const std::string& prefix) {
  // With start position 0, rfind can match only at the first character, so this is a "starts with"
  // test.
  return std::count_if(v.begin(), v.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
}

// Five games of the built-in lengths; the movetimes depend only on those.
GameSet games_of_builtin_lengths() {
  GameSet games;
  // Each game is the same FEN repeated length times; 57 + 52 + 49 + 41 + 59 gives the 258
  // positions expected of the default plan.
  for (int length : {57, 52, 49, 41, 59}) games.emplace_back(length, "8/8/8/8/8/8/8/K6k w - - 0 1");
  return games;
}

SpeedtestPlan plan(const std::string& args, std::string* notices = nullptr) {
  std::istringstream is(args);
  // Only one stderr capture may be open at a time, so it is opened and closed around this one
  // call. The caller's notices are overwritten, not appended to.
  testing::internal::CaptureStderr();
  SpeedtestPlan p = make_speedtest_plan(is, games_of_builtin_lengths());
  std::string err = testing::internal::GetCapturedStderr();
  if (notices) *notices = err;
  return p;
}

}  // namespace

TEST(BenchCommands, DefaultListRuns51DepthSearchesAfterTheSetup) {
  auto cmds = bench_commands("");
  ASSERT_GE(cmds.size(), 5u);
  EXPECT_EQ(cmds[0], "setoption name Threads value 1");
  EXPECT_EQ(cmds[1], "setoption name Hash value 16");
  EXPECT_EQ(cmds[2], "ucinewgame");
  EXPECT_EQ(cmds[3], "setoption name UCI_Chess960 value false");
  EXPECT_EQ(cmds[4], "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  EXPECT_EQ(cmds[5], "go depth 13");
  EXPECT_EQ(count_prefix(cmds, "go depth 13"), 51);
  EXPECT_EQ(count_prefix(cmds, "position fen "), 51);
  // Three setup commands, 51 pairs of position and go, and three further entries, among them the
  // Chess960 switches at index 3 and at the end: 108 in all.
  EXPECT_EQ(cmds.size(), 3u + 3u + 51u * 2u);
  EXPECT_EQ(cmds[cmds.size() - 2], "go depth 13");
  EXPECT_EQ(cmds.back(), "setoption name UCI_Chess960 value false");
  EXPECT_NE(std::find(cmds.begin(), cmds.end(),
                      "position fen 2K5/p7/7P/5pR1/8/5k2/r7/8 w - - 0 1 moves g5g6 f3e3 g6g5 e3f3"),
            cmds.end());
}

TEST(BenchCommands, ArgumentFormsAreTakenAsWords) {
  // The words are hash, threads, limit, position source and limit kind, yet Threads is sent before
  // Hash: "64 4" becomes Threads 4, then Hash 64.
  EXPECT_EQ(bench_commands("64 4 5 current perft"),
            (std::vector<std::string>{"setoption name Threads value 4", "setoption name Hash value 64",
                                      "ucinewgame", "position fen 8/8/8/8/8/8/8/K6k w - - 0 1",
                                      "go perft 5"}));
  auto eval = bench_commands("16 1 1 default eval");
  EXPECT_EQ(count_prefix(eval, "eval"), 51);
  EXPECT_EQ(count_prefix(eval, "go"), 0);
  auto nodes = bench_commands("x y 1000 current nodes");
  EXPECT_EQ(nodes[0], "setoption name Threads value y");
  EXPECT_EQ(nodes[1], "setoption name Hash value x");
  EXPECT_EQ(nodes.back(), "go nodes 1000");
}

TEST(BenchCommands, FileEntriesAreFensOrCommandsAndEmptyLinesAreSkipped) {
  std::string path = testing::TempDir() + "bench_positions.txt";
  {
    // Leaving the inner block destroys the stream, which flushes and closes the file before it is
    // read below.
    std::ofstream f(path);
    f << "setoption name UCI_Chess960 value true\n\n4k3/8/8/8/8/8/8/4K3 w - - 0 1 moves e1e2\n";
  }
  // Of the three lines, the setoption is copied without a go after it, the blank one vanishes, and
  // the FEN keeps its moves and gets a go.
  EXPECT_EQ(bench_commands("16 1 8 " + path + " movetime"),
            (std::vector<std::string>{"setoption name Threads value 1", "setoption name Hash value 16",
                                      "ucinewgame", "setoption name UCI_Chess960 value true",
                                      "position fen 4k3/8/8/8/8/8/8/4K3 w - - 0 1 moves e1e2",
                                      "go movetime 8"}));
  std::remove(path.c_str());
}

TEST(BenchCommandsDeath, UnreadableFileEndsTheProcess) {
  // The call runs in a child process, so its exit does not end the test run; the pattern is
  // matched against the child's stderr.
  EXPECT_EXIT(bench_commands("16 1 13 /nonexistent/fens.txt"), testing::ExitedWithCode(1),
              "^Unable to open file /nonexistent/fens.txt\n$");
}

TEST(SpeedtestPlan, DefaultsUseEveryProcessorAndTheTimeBudget) {
  std::string notices;
  SpeedtestPlan p = plan("", &notices);
  const int n = processor_count();
  EXPECT_EQ(notices, "");
  EXPECT_EQ(p.threads, n);
  EXPECT_EQ(p.hash_mb, 128 * n);
  EXPECT_EQ(p.user_args, "");
  EXPECT_EQ(p.filled_args, std::to_string(n) + " " + std::to_string(128 * n) + " 150");

  // ucinewgame, then position and go for each of the 258 positions.
  ASSERT_EQ(p.commands.size(), 5u + 2u * 258u);
  EXPECT_EQ(p.commands[0], "ucinewgame");
  // The first search gets 3125 * 150000 / ~365138, about 1283.8 ms, cut to 1283. Index 1 is its
  // position command, so the next go is at 4.
  EXPECT_EQ(p.commands[2], "go movetime 1283");
  EXPECT_EQ(p.commands[4], "go movetime 1208");
  // The first ucinewgame and 57 pairs fill indexes 0 to 114. The second game opens with 1283 ms
  // again although it is shorter: the time follows the place in the game, not the game's length.
  EXPECT_EQ(p.commands[1 + 2 * 57], "ucinewgame");
  EXPECT_EQ(p.commands[1 + 2 * 57 + 2], "go movetime 1283");

  // Cutting to whole milliseconds loses under 1 ms per search, so under 258 ms in all, which keeps
  // the sum above 149500. The 12 below is the length of the "go movetime " prefix.
  std::int64_t total = 0;
  for (const auto& c : p.commands)
    if (c.rfind("go movetime ", 0) == 0) total += std::stoll(c.substr(12));
  EXPECT_LE(total, 150000);
  EXPECT_GT(total, 149500);
}

TEST(SpeedtestPlan, OutOfRangeArgumentsAreLimitedWithANotice) {
  std::string notices;
  SpeedtestPlan p = plan("0 -3 99999999", &notices);
  EXPECT_EQ(notices,
            "info string speedtest: threads 0 is outside [1, " + std::to_string(max_threads()) +
                "]; using 1\n"
                "info string speedtest: hash -3 is outside [1, 33554432]; using 1\n"
                "info string speedtest: seconds 99999999 is outside [1, 2147483]; using 2147483\n");
  EXPECT_EQ(p.threads, 1);
  EXPECT_EQ(p.hash_mb, 1);
  EXPECT_EQ(p.user_args, "1 1 2147483");
  EXPECT_EQ(p.filled_args, "1 1 2147483");

  // Threads 4 is in range and gives no notice. user_args holds just the two given values, after
  // limiting, while filled_args adds the default 150 seconds.
  p = plan("4 0", &notices);
  EXPECT_EQ(notices, "info string speedtest: hash 0 is outside [1, 33554432]; using 1\n");
  EXPECT_EQ(p.user_args, "4 1");
  EXPECT_EQ(p.filled_args, "4 1 150");
}

TEST(SpeedtestPlan, AnUnreadableValueAndAllAfterItTakeDefaults) {
  // Reading stops at abc, so the 10 is not taken as seconds: hash falls back to 128 * 2 = 256 and
  // the time to 150.
  SpeedtestPlan p = plan("2 abc 10");
  EXPECT_EQ(p.user_args, "2");
  EXPECT_EQ(p.filled_args, "2 256 150");
  p = plan("3 64 1");
  EXPECT_EQ(p.user_args, "3 64 1");
  EXPECT_EQ(p.commands[2], "go movetime 8");  // 3125 * 1000 / ~365138
}

TEST(BenchReport, TotalsLines) {
  EXPECT_EQ(bench_report(2001, 4000000),
            "\n===========================\nTotal time (ms) : 2001\nNodes searched  : 4000000\n"
            "Nodes/second    : 1999000\n");
}

TEST(SpeedtestReport, FieldsInOrder) {
  SpeedtestResult r;
  r.version = "V";
  r.build = "\nB\n";
  r.user_args = "";
  r.filled_args = "2 256 150";
  r.processors = "0-1";
  r.threads = 2;
  r.binding = "none";
  r.hash_mb = 256;
  r.hashfull_max_single = 40;
  r.hashfull_sum_single = 50;
  r.hashfull_max_game = 90;
  r.hashfull_sum_game = 200;
  // Averages are sums over readings in whole numbers: 50 / 4 prints as 12, 200 / 4 as 50.
  r.readings = 4;
  r.nodes = 149882000;
  r.time_ms = 149882;
  EXPECT_EQ(speedtest_report(r),
            "===========================\n"
            "Version                    : V\n"
            "B\n"
            "Large pages                : no\n"
            "User invocation            : speedtest \n"
            "Filled invocation          : speedtest 2 256 150\n"
            "Available processors       : 0-1\n"
            "Thread count               : 2\n"
            "Thread binding             : none\n"
            "TT size [MiB]              : 256\n"
            "Hash max, avg [per mille]  : \n"
            "    single search          : 40, 12\n"
            "    single game            : 90, 50\n"
            "Total nodes searched       : 149882000\n"
            "Total search time [s]      : 149.882\n"
            "Nodes/second               : 1000000\n");
}

TEST(SpeedtestGames, FiveGamesStartingFromTheirFixedPositions) {
  const GameSet& games = speedtest_games();
  ASSERT_EQ(games.size(), 5u);
  const std::size_t lengths[] = {57, 52, 49, 41, 59};
  const char* first[] = {"rnbq1k1r/ppp1bppp/4pn2/8/2B5/2NP1N2/PPP2PPP/R1BQR1K1 b - - 2 8",
                         "r1bqkbnr/npp1pppp/p7/3P4/4pB2/2N5/PPP2PPP/R2QKBNR w KQkq - 1 6",
                         "rnbq1rk1/ppp1npb1/4p1p1/3P3p/3PP3/2N2N2/PP2BPPP/R1BQ1RK1 b - - 0 8",
                         "rn1qkb1r/p1pbpppp/5n2/8/2pP4/2N5/1PQ1PPPP/R1B1KBNR w KQkq - 0 7",
                         "rn1qkb1r/1pp2ppp/p4p2/3p1b2/5P2/1P2PN2/P1PP2PP/RN1QKB1R b KQkq - 1 6"};
  for (int g = 0; g < 5; ++g) {
    ASSERT_EQ(games[g].size(), lengths[g]);
    EXPECT_EQ(games[g][0], first[g]);
    // The side to move is the letter after the first space. It must stay the same through a game,
    // so each game holds one player's turns.
    const char side = games[g][0][games[g][0].find(' ') + 1];
    for (const auto& fen : games[g]) EXPECT_EQ(fen[fen.find(' ') + 1], side) << fen;
  }
}
