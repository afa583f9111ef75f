// "bench" over the pipes: argument mode, reports on standard error.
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
