// "bench" over the pipes: argument mode, reports on standard error.
#include <algorithm>
#include <regex>

#include "protocol_client.h"

using namespace velmora_test;

TEST(Bench, CurrentPositionPerftTotalIsTheNodeCount) {
  SessionResult r = run_arguments({"bench", "16", "1", "5", "current", "perft"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.errors.find("\nPosition: 1/1 (rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1)\n"),
            std::string::npos)
      << r.errors;
  EXPECT_NE(r.errors.find("\n===========================\nTotal time (ms) : "), std::string::npos);
  EXPECT_NE(r.errors.find("\nNodes searched  : 4865609\nNodes/second    : "), std::string::npos) << r.errors;
  const Lines out = r.lines();
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[out.size() - 2], "Nodes searched: 4865609");
}

TEST(Bench, UnreadablePositionFileEndsTheProcess) {
  SessionResult r = run_arguments({"bench", "16", "1", "1", "/nonexistent/list.txt"});
  EXPECT_EQ(r.exit_status, 1);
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
    from = r.errors.find("\nPosition: " + std::to_string(n) + "/51 (", from);
    ASSERT_NE(from, std::string::npos) << "position " << n << ":\n" << r.errors;
  }
  EXPECT_EQ(r.errors.find("\nPosition: 52/"), std::string::npos);
  EXPECT_TRUE(std::regex_search(r.errors, std::regex("\n===========================\nTotal time \\(ms\\) : \\d+\n"
                                                     "Nodes searched  : 0\nNodes/second    : 0\n$")))
      << r.errors;
  for (const auto& line : out) EXPECT_EQ(line.rfind("bestmove", 0), std::string::npos) << line;
}
