// "go", "stop", "ponderhit", "isready" and "quit" around a running search, and
// the exact shape of the search's output lines.
#include <algorithm>
#include <regex>
#include <thread>

#include "protocol_client.h"

using namespace velmora_test;

namespace {

// Matched with regex_match, so the whole line has to fit: from and to squares, an optional
// lower-case promotion letter and an optional ponder move. "bestmove (none)" does not fit, which
// is why NoLegalMoves compares its lines directly.
const std::regex BESTMOVE(R"(bestmove [a-h][1-8][a-h][1-8][nbrq]?( ponder [a-h][1-8][a-h][1-8][nbrq]?)?)");
// Capture groups are read by number in MultiPVPrintsOneLinePerMove: 1 is the multipv index and 4
// the optional wdl field, after the score (2) and the bound (3). A new group placed before them
// would shift those numbers. At least one pv move is required, so "info depth 0 score mate 0" does
// not match.
const std::regex FULL_INFO(
    R"(info depth \d+ seldepth \d+ multipv (\d+) score (cp -?\d+|mate -?\d+)( lowerbound| upperbound)?)"
    R"(( wdl \d+ \d+ \d+)? nodes \d+ nps \d+ hashfull \d+ tbhits \d+ time \d+ pv( [a-h][1-8][a-h][1-8][nbrq]?)+)");

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
// The prefix has no trailing blank and the rest of the line is not checked, so this also stops
// read_until on "bestmove (none)".
bool is_bestmove(const std::string& line) { return starts_with(line, "bestmove"); }

// Every line of a search up to its best move must be a known kind of line.
void expect_search_lines(const Lines& lines) {
  for (const auto& line : lines) {
    // The banner is allowed because most tests do not read it first, so it turns up in the lines
    // of their first search.
    if (line == banner() || starts_with(line, "info string") || is_bestmove(line)) continue;
    // Progress lines are checked by their beginning alone; what follows "currmove " is free.
    if (std::regex_search(line, std::regex("^info depth \\d+ currmove "))) continue;
    EXPECT_TRUE(std::regex_match(line, FULL_INFO)) << line;
  }
  // read_until returns an empty list when nothing arrived in time, and back() on that would be
  // undefined. The ASSERT leaves this helper but not the calling test.
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines.back(), BESTMOVE)) << lines.back();
}

// The last full info line before the best move.
std::string last_info(const Lines& lines) {
  // Walks backwards so the deepest, latest report wins. Currmove lines also start with "info
  // depth" but have no " pv ", and the blank before "pv" keeps "multipv" from counting as a match.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (starts_with(*it, "info depth") && it->find(" pv ") != std::string::npos) return *it;
  return {};
}

}  // namespace

TEST(SearchCommands, GoPrintsProcessorsAndThreadsThenSearches) {
  EngineProcess engine;
  // Taking the banner off first makes the processors line lines[0] and the thread count lines[1]
  // below.
  EXPECT_EQ(engine.read_line(), banner());
  engine.send("go depth 4");
  Lines lines = engine.read_until(is_bestmove);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(starts_with(lines[0], "info string Available processors: ")) << lines[0];
  EXPECT_EQ(lines[1], "info string Using 1 thread");
  expect_search_lines(lines);
  EXPECT_TRUE(starts_with(last_info(lines), "info depth 4 seldepth ")) << last_info(lines);

  engine.send("setoption name Threads value 2");
  // Setting Threads prints a notice at once. Left unread, it would become the first line of the
  // next search and push the processors line to index 1.
  EXPECT_EQ(engine.read_line(), "info string Using 2 threads");
  engine.send("go depth 3");
  lines = engine.read_until(is_bestmove);
  // at() throws if the search printed fewer than two lines, which fails the test instead of
  // reading past the end.
  EXPECT_EQ(lines.at(1), "info string Using 2 threads");
  expect_search_lines(lines);
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(SearchCommands, InfiniteSearchAnswersIsreadyAndEndsOnlyOnStop) {
  EngineProcess engine;
  engine.send("go infinite");
  engine.send("isready");
  // Stopping on either line means that a search which ended too early shows up in the next check
  // instead of being skipped on the way to "readyok".
  Lines lines = engine.read_until([](const std::string& l) { return l == "readyok" || is_bestmove(l); });
  EXPECT_EQ(lines.back(), "readyok");

  auto deadline = Clock::now() + milliseconds(600);
  // Silence is fine here: read_line gives nothing after 50 ms and the loop goes on until the 600
  // ms are over. Info lines read meanwhile are dropped, so the later shape check covers what is
  // printed after this window.
  while (Clock::now() < deadline)
    if (auto line = engine.read_line(milliseconds(50))) {
      ASSERT_FALSE(is_bestmove(*line)) << *line;
    }

  engine.send("stop");
  lines = engine.read_until(is_bestmove, milliseconds(5000));
  expect_search_lines(lines);
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(SearchCommands, PonderSearchWaitsForPonderhit) {
  EngineProcess engine;
  engine.send("go ponder movetime 100");
  engine.send("isready");
  engine.read_until("readyok");
  // Well past the move time, the pondering search still runs.
  auto deadline = Clock::now() + milliseconds(700);
  // The window is seven times the move time of 100 ms, so a search that ignored "ponder" would
  // print its best move inside it.
  while (Clock::now() < deadline)
    if (auto line = engine.read_line(milliseconds(50))) {
      ASSERT_FALSE(is_bestmove(*line)) << *line;
    }
  engine.send("ponderhit");
  Lines lines = engine.read_until(is_bestmove, milliseconds(5000));
  expect_search_lines(lines);
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(SearchCommands, QuitDuringASearchStillPrintsTheBestMove) {
  SessionResult r = run_session({"go infinite", "isready", "quit"});
  EXPECT_EQ(r.exit_status, 0);
  ASSERT_FALSE(r.output.empty());
  // The best move has to be the last line of all, after "readyok", so nothing may be printed
  // between it and the exit.
  EXPECT_TRUE(std::regex_match(r.output.back(), BESTMOVE)) << join(r.output);

  // End of input is the same as quit.
  r = run_session({"go ponder"});
  EXPECT_EQ(r.exit_status, 0);
  ASSERT_FALSE(r.output.empty());
  EXPECT_TRUE(std::regex_match(r.output.back(), BESTMOVE)) << join(r.output);
}

TEST(SearchCommands, NoLegalMoves) {
  struct Case {
    const char* fen;
    const char* info;
  } cases[] = {
      {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", "info depth 0 score mate 0"},  // mated
      {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score cp 0"},                                  // stalemate
  };
  EngineProcess engine;
  for (const auto& c : cases) {
    engine.send(std::string("position fen ") + c.fen);
    engine.send("go depth 5");
    Lines lines = engine.read_until(is_bestmove);
    // Guards the index below: size() is unsigned, so with fewer than two lines size() - 2 would
    // wrap round or miss the info line.
    ASSERT_GE(lines.size(), 2u) << join(lines);
    EXPECT_EQ(lines[lines.size() - 2], c.info) << join(lines);
    EXPECT_EQ(lines.back(), "bestmove (none)") << join(lines);
  }
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(SearchCommands, MateScores) {
  // Scores are from the side to move: Ra8 for White and Ra1 for Black both give mate 1. In the
  // third position White must play Kg1 and Ra1 then mates, hence mate -1.
  struct Case {
    const char* fen;
    const char* score;
    const char* best;
  } cases[] = {
      {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "score mate 1", "bestmove a1a8"},
      {"6k1/8/8/8/8/8/r4PPP/6K1 b - - 0 1", "score mate 1", "bestmove a2a1"},
      {"6k1/8/8/8/8/r7/1r6/7K w - - 0 1", "score mate -1", "bestmove h1g1"},  // the only move, then mate
  };
  EngineProcess engine;
  for (const auto& c : cases) {
    engine.send("ucinewgame");
    engine.send(std::string("position fen ") + c.fen);
    engine.send("go depth 8");
    Lines lines = engine.read_until(is_bestmove);
    expect_search_lines(lines);
    EXPECT_NE(last_info(lines).find(c.score), std::string::npos) << last_info(lines);
    // Compares the beginning because a ponder move may follow, as in "bestmove h1g1 ponder a3a1".
    EXPECT_TRUE(starts_with(lines.back(), c.best)) << lines.back();
  }
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(SearchCommands, MultiPVPrintsOneLinePerMove) {
  EngineProcess engine;
  engine.send("setoption name MultiPV value 3");
  engine.send("setoption name UCI_ShowWDL value true");
  engine.send("go depth 6");
  Lines lines = engine.read_until(is_bestmove);
  expect_search_lines(lines);
  // The final depth shows lines 1, 2 and 3 in order, each with a wdl field.
  std::vector<std::string> last_depth;
  // One depth may report the same line more than once, so all reports of depth 6 are gathered and
  // the last three are taken. With five of them, indexes 2, 3 and 4 must carry multipv 1, 2 and 3.
  for (const auto& l : lines)
    if (starts_with(l, "info depth 6 ") && l.find(" pv ") != std::string::npos) last_depth.push_back(l);
  ASSERT_GE(last_depth.size(), 3u) << join(lines);
  for (std::size_t i = 0; i < 3; ++i) {
    std::smatch m;
    const std::string& line = last_depth[last_depth.size() - 3 + i];
    ASSERT_TRUE(std::regex_match(line, m, FULL_INFO)) << line;
    EXPECT_EQ(m[1].str(), std::to_string(i + 1));
    EXPECT_TRUE(m[4].matched) << line;
  }
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(SearchCommands, SearchmovesRestrictTheRoot) {
  EngineProcess engine;
  // "zzzz" is not a move; it must neither stop the search nor widen the choice beyond a2a3.
  engine.send("go depth 4 searchmoves a2a3 zzzz");
  Lines lines = engine.read_until(is_bestmove);
  expect_search_lines(lines);
  EXPECT_TRUE(starts_with(lines.back(), "bestmove a2a3")) << lines.back();

  // No legal move among them: every legal move is searched.
  engine.send("go depth 2 searchmoves e2e5");
  expect_search_lines(engine.read_until(is_bestmove));
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(SearchCommands, ExtremeLimitsStillSearchAndEnd) {
  // A clock at 0 is a clock, not "no clock"; a depth below 1 is depth 1.
  EngineProcess engine;
  for (const char* go : {"go wtime 0 btime 0", "go movetime 0", "go depth -1", "go depth 0"}) {
    engine.send(go);
    Lines lines = engine.read_until(is_bestmove);
    expect_search_lines(lines);
    // Even with no time at all, one complete info line with a pv has to come before the best move.
    EXPECT_FALSE(last_info(lines).empty()) << go << "\n" << join(lines);
  }
  // Depth 0 is counted like depth 1: the start position has 20 legal moves.
  engine.send("go perft 0");
  engine.read_until("Nodes searched: 20");
  // Takes the blank line after the node count. Left in the queue it would land in the next
  // search's lines, where expect_search_lines does not know it.
  EXPECT_EQ(engine.read_line(), "");

  // Huge times, increments and mate distances search to the given depth.
  engine.send("setoption name nodestime value 10000");
  // The numbers are the largest signed 64-bit and 32-bit values, so adding to them or scaling them
  // can overflow. Reaching depth 3 shows that the limit did not turn into a tiny or negative one.
  for (const char* go : {"go movetime 9223372036854775807 depth 3",
                         "go wtime 9223372036854775807 btime 1 winc 9223372036854775807 depth 3",
                         "go mate 2147483647 depth 3"}) {
    engine.send(go);
    Lines lines = engine.read_until(is_bestmove);
    expect_search_lines(lines);
    EXPECT_TRUE(starts_with(last_info(lines), "info depth 3 ")) << go << "\n" << join(lines);
  }
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(SearchCommands, RepeatedSearchmovesAreOneRootMove) {
  EngineProcess engine;
  engine.send("setoption name MultiPV value 3");
  engine.send("go depth 3 searchmoves e2e4 E2E4 e2e4");
  Lines lines = engine.read_until(is_bestmove);
  expect_search_lines(lines);
  // MultiPV allows three lines, so a repeated e2e4 kept as a second root move would show up as
  // "multipv 2".
  for (const auto& line : lines) EXPECT_EQ(line.find("multipv 2"), std::string::npos) << line;
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(SearchCommands, CommandsThatNeedAnIdleEngineEndAnEndlessSearch) {
  // Each command arrives without "stop" while a search waits for one: the
  // search ends with its best move and the command is carried out.
  struct Case {
    const char* go;
    const char* command;
  } cases[] = {
      {"go infinite", "go depth 2"},
      {"go ponder", "ucinewgame"},
      {"go infinite", "setoption name Hash value 32"},
  };
  for (const auto& c : cases) {
    // A fresh process for each case keeps options and searches of one case out of the next.
    EngineProcess engine;
    engine.send(c.go);
    engine.send(c.command);
    engine.send("isready");
    Lines lines = engine.read_until("readyok");
    // The interrupted search has to give its best move before "readyok", as the command in between
    // had to wait for it.
    EXPECT_GE(std::count_if(lines.begin(), lines.end(), is_bestmove), 1) << c.command << "\n" << join(lines);
    if (std::string(c.command).rfind("go", 0) == 0) engine.read_until(is_bestmove);
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0) << c.command;
  }
}

TEST(SearchCommands, EveryGoGetsExactlyOneBestMove) {
  // "stop" at once, "stop" and "isready" when idle, "ponderhit" after a
  // ponder search that already ended on its own depth: with two threads, each
  // "go" answers with one best move and nothing else does.
  EngineProcess engine;
  engine.send("setoption name Threads value 2");
  const int rounds = 100;
  // Even rounds use a depth limit and odd rounds none; the second "stop" follows one that already
  // ended the search. No output is read until all rounds are sent. That is about 3000 bytes of
  // input, well within a default Linux pipe, so sending cannot block even if the engine is waiting
  // for its output to be read.
  for (int i = 0; i < rounds; ++i) {
    engine.send(i % 2 ? "go infinite" : "go depth 30");
    engine.send("stop");
    engine.send("stop");
    engine.send("isready");
  }
  engine.send("go ponder depth 1");
  engine.send("isready");
  Lines lines;
  // Runs rounds + 1 times, for the 100 "isready" of the loop and the one after "go ponder depth
  // 1".
  for (int i = 0; i <= rounds; ++i) {
    Lines part = engine.read_until("readyok");
    lines.insert(lines.end(), part.begin(), part.end());
  }
  // Exactly 100, not 101: the ponder search holds back its best move until "ponderhit", even with
  // its depth reached.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is_bestmove), rounds);
  engine.send("ponderhit");
  engine.send("ponderhit");
  engine.send("isready");
  Lines rest = engine.read_until("readyok");
  lines.insert(lines.end(), rest.begin(), rest.end());
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
  // The last best move may come before or after "readyok", so the total waits for the exit.
  // wait_exit queues the output it drains, and read_all returns those lines here, which brings the
  // count to 101.
  Lines tail = engine.read_all();
  lines.insert(lines.end(), tail.begin(), tail.end());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is_bestmove), rounds + 1);
}

TEST(SearchCommands, ClockLimitsAndNewGame) {
  // Negative own time counts as 1 ms; the engine still moves.
  SessionResult r = run_session({"go wtime -100 btime 5000", "isready"});
  EXPECT_EQ(r.exit_status, 0);
  // Searches the whole output, since "readyok" may come before or after the best move.
  EXPECT_NE(std::find_if(r.output.begin(), r.output.end(), is_bestmove), r.output.end()) << join(r.output);

  EngineProcess engine;
  engine.send("isready");
  // Waiting for "readyok" keeps the process start out of the first measured time.
  engine.read_until("readyok");
  for (const char* go : {"go wtime 2000 btime 2000 winc 20 binc 20", "go movetime 150", "go nodes 20000",
                         "go wtime 1000 btime 1000 movestogo 1",
                         // At and below the move overhead (10 ms by default).
                         "go wtime 10 btime 10", "go wtime 3 btime 3 winc 0 binc 0 movestogo 1"}) {
    auto start = Clock::now();
    engine.send("ucinewgame");
    engine.send(go);
    // The 5000 ms time-out is longer than the 3000 ms allowed below, so a move that takes 4
    // seconds is reported with its "go" line rather than as a missing one.
    Lines lines = engine.read_until(is_bestmove, milliseconds(5000));
    expect_search_lines(lines);
    EXPECT_LT(Clock::now() - start, milliseconds(3000)) << go;
  }
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
}
