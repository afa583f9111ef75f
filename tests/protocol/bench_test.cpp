// "bench" over the pipes: argument mode, reports on standard error.
#include <algorithm>
#include <fstream>
#include <regex>

#include "protocol_client.h"

using namespace velmora_test;

// Starts the engine with a bench command as its process arguments and checks node counts, which do
// not depend on the machine's speed; times and speeds are matched by shape at most. The summary is
// looked for in r.errors, the standard error stream, while perft totals and evaluation reports
// come from r.lines(). Some cases expect fixed figures, others compare one run with another or
// with a number read from a file. Search patterns begin with a newline where a label has to stand
// at the start of a line.
TEST(Bench, CurrentPositionPerftTotalIsTheNodeCount) {
  SessionResult r = run_arguments({"bench", "16", "1", "5", "current", "perft"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.errors.find("\nPosition: 1/1 (rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1)\n"),
            std::string::npos)
      << r.errors;
  EXPECT_NE(r.errors.find("\n===========================\nTotal time (ms) : "), std::string::npos);
  // Five plies from the start position give 4865609 leaf nodes, so the figure checks move
  // generation as well as the summary. The speed changes from run to run, so the match ends after
  // its label.
  EXPECT_NE(r.errors.find("\nNodes searched  : 4865609\nNodes/second    : "), std::string::npos) << r.errors;
  const Lines out = r.lines();
  ASSERT_GE(out.size(), 3u);
  // Perft closes its output with an empty line, which puts the total second to last.
  EXPECT_EQ(out[out.size() - 2], "Nodes searched: 4865609");
}

TEST(Bench, UnreadablePositionFileEndsTheProcess) {
  SessionResult r = run_arguments({"bench", "16", "1", "1", "/nonexistent/list.txt"});
  EXPECT_EQ(r.exit_status, 1);
  // Exact equality: no banner, progress line or summary may reach standard error besides the
  // reason.
  EXPECT_EQ(r.errors, "Unable to open file /nonexistent/list.txt\n");
}

TEST(Bench, EvalLimitTypePrintsOneEvaluationReportPerPosition) {
  SessionResult r = run_arguments({"bench", "16", "1", "1", "default", "eval"});
  EXPECT_EQ(r.exit_status, 0);
  const Lines out = r.lines();
  EXPECT_EQ(std::count_if(out.begin(), out.end(),
                          [](const std::string& l) { return l.rfind("Final evaluation", 0) == 0; }),
            51)
      << join(out);
  // Progress lines count the evaluations; no search runs.
  std::size_t from = 0;
  for (int n = 1; n <= 51; ++n) {
    // Each search starts at the previous match, so the positions have to appear in the order 1/51,
    // 2/51 and so on.
    from = r.errors.find("\nPosition: " + std::to_string(n) + "/51 (", from);
    ASSERT_NE(from, std::string::npos) << "position " << n << ":\n" << r.errors;
  }
  EXPECT_EQ(r.errors.find("\nPosition: 52/"), std::string::npos);
  // The final dollar sign ties the summary to the end of the stream, and zero nodes must give a
  // speed of 0.
  EXPECT_TRUE(std::regex_search(r.errors, std::regex("\n===========================\nTotal time \\(ms\\) : \\d+\n"
                                                     "Nodes searched  : 0\nNodes/second    : 0\n$")))
      << r.errors;
  for (const auto& line : out) EXPECT_EQ(line.rfind("bestmove", 0), std::string::npos) << line;
}

// Every vector path of the evaluation computes the same numbers: with the
// choice capped to each path in turn (the build report shows the cap took
// effect), bench searches exactly the nodes it searches uncapped.
TEST(Bench, EveryVectorPathSearchesTheSameNodes) {
  const std::vector<std::string> bench = {"bench", "16", "1", "9"};
  // Gives an empty string when the summary is absent. That is why the uncapped result is checked
  // for emptiness first: two runs without a summary would otherwise compare equal.
  auto nodes_line = [](const SessionResult& r) {
    std::smatch m;
    return std::regex_search(r.errors, m, std::regex("\nNodes searched  : \\d+\n")) ? m.str() : std::string();
  };
  const SessionResult uncapped = run_arguments(bench);
  ASSERT_EQ(uncapped.exit_status, 0);
  ASSERT_FALSE(nodes_line(uncapped).empty()) << uncapped.errors;
  for (const std::string path : {"avx2", "avx512", "avx512-vnni"}) {
    auto capped = [&](const std::vector<std::string>& args) {
      EngineProcess::Options options;
      options.binary = "/usr/bin/env";
      // The env program sets the variable for this one child and then starts the engine, so the
      // cap does not carry over to other runs.
      options.args = {"VELMORA_SIMD=" + path, VELMORA_BINARY};
      options.args.insert(options.args.end(), args.begin(), args.end());
      return run_session({}, options);
    };
    const SessionResult report = capped({"compiler"});
    const Lines lines = report.lines();
    ASSERT_EQ(lines.size(), 7u) << join(lines);
    // Takes the text after the label: "Evaluation vector kernels  : avx2" gives "avx2".
    const std::string used = lines[5].substr(lines[5].find(": ") + 2);
    if (path == "avx2") {
      EXPECT_EQ(used, "avx2");
    } else {
      // The cap is an upper bound, so a processor lacking the named path may use a lower one. A
      // cap of avx512 must still not yield avx512-vnni.
      EXPECT_TRUE(used == path || used == "avx2" || used == "avx512") << path << " gave " << used;
    }

    const SessionResult r = capped(bench);
    EXPECT_EQ(r.exit_status, 0) << path;
    EXPECT_EQ(nodes_line(r), nodes_line(uncapped)) << path;
  }
}

// The signature of the search's behaviour: the default bench searches the
// node count recorded next to the default network (net/bench-nodes.txt),
// which a new network or a change of search behaviour updates.
TEST(Bench, DefaultBenchSearchesTheRecordedNodeCount) {
#ifndef VELMORA_BENCH_NODES_FILE
  GTEST_SKIP() << "the built-in network is not net/*.nnue.tar.xz (hand-made or EVALFILE build): "
                  "no recorded bench node count";
#else
  std::ifstream file(VELMORA_BENCH_NODES_FILE);
  std::uint64_t recorded = 0;
  // Extraction fails both for a file that cannot be opened and for one that does not begin with a
  // number.
  ASSERT_TRUE(file >> recorded) << "no node count in " << VELMORA_BENCH_NODES_FILE;
  const SessionResult r = run_arguments({"bench"});
  ASSERT_EQ(r.exit_status, 0) << r.errors;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.errors, m, std::regex("\nNodes searched  : (\\d+)\n"))) << r.errors;
  EXPECT_EQ(std::stoull(m[1]), recorded) << "update " << VELMORA_BENCH_NODES_FILE
                                         << " when the search or the network changes on purpose";
#endif
}
