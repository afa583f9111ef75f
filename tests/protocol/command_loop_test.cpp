// The command loop's own commands, as a GUI sees them over the pipes.
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "protocol_client.h"

using namespace velmora_test;

namespace {

// Compares the engine's replies to uci, help, compiler, isready, quit and unknown words with
// complete expected lines. Tests that depend on the banner, on the moment of a reply or on an
// input left open drive an EngineProcess step by step. The others hand over all input at once
// through run_session or run_arguments, whose lines() do not contain the banner. The expected
// option list is built at run time because the upper limit of Threads depends on the machine.
int expected_threads_maximum() {
  // The larger of the two counts is used, because hardware_concurrency may return 0 and sysconf -1
  // when the number is unknown.
  int processors = std::max<int>(int(std::thread::hardware_concurrency()),
                                 int(sysconf(_SC_NPROCESSORS_ONLN)));
  // With 16 processors the product is 64 and the limit stays 1024; with 512 it rises to 2048.
  return std::max(1024, 4 * processors);
}

// The full reply in the order it is printed, including the empty line before the options. A new
// option, a changed default or a different order has to be entered here too.
Lines expected_uci_reply() {
  return {
      "id name Velmora 5 dev-20261109-96646d8c",
      "id author the Velmora developers",
      "",
      "option name Debug Log File type string default <empty>",
      "option name NumaPolicy type string default auto",
      "option name Threads type spin default 1 min 1 max " + std::to_string(expected_threads_maximum()),
      "option name Hash type spin default 16 min 1 max 33554432",
      "option name Clear Hash type button",
      "option name Ponder type check default false",
      "option name MultiPV type spin default 1 min 1 max 256",
      "option name Skill Level type spin default 20 min 0 max 20",
      "option name Move Overhead type spin default 10 min 0 max 5000",
      "option name nodestime type spin default 0 min 0 max 10000",
      "option name UCI_Chess960 type check default false",
      "option name UCI_LimitStrength type check default false",
      "option name UCI_Elo type spin default 1320 min 1320 max 3190",
      "option name UCI_ShowWDL type check default false",
      "option name SyzygyPath type string default <empty>",
      "option name SyzygyProbeDepth type spin default 1 min 1 max 100",
      "option name Syzygy50MoveRule type check default true",
      "option name SyzygyProbeLimit type spin default 7 min 0 max 7",
      "option name EvalFile type string default nn-d1ee674a62ca.nnue",
      "uciok",
  };
}

// The empty first and last lines belong to the reply and are compared as well.
const Lines HELP_LINES = {
    "",
    "Velmora is a chess engine for playing and analysing chess games and positions.",
    "It is free software, distributed under the GNU General Public License version 3.",
    "It is normally used through a graphical user interface (GUI) that speaks the",
    "Universal Chess Interface (UCI) protocol: add the program to the GUI as a UCI engine.",
    "Its documentation is the README.md file of its source code, which also says",
    "where to find the text of the licence.",
    "",
};

}  // namespace

TEST(CommandLoop, BannerIsTheFirstLine) {
  EngineProcess engine;
  // Nothing has been sent yet, so the banner must appear without waiting for a command.
  EXPECT_EQ(engine.read_line(), banner());
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(CommandLoop, UciListsIdentityAndAllOptionsInCreationOrder) {
  EngineProcess engine;
  // Consumes the banner, so that the reply read next starts with the "id name" line.
  engine.read_until(banner());
  engine.send("uci");
  const Lines reply = engine.read_until("uciok");
#ifdef VELMORA_TUNING
  // A tuning build lists its tunable constants, spin options all, after the
  // engine's own options.
  const Lines own_options = expected_uci_reply();
  // Strictly greater: a tuning build that lists no tunable constant fails here.
  ASSERT_GT(reply.size(), own_options.size()) << join(reply);
  // Own options come first, then the tunables, then uciok. The expected list has 23 lines with
  // uciok last, so the tunables begin at index 22.
  const auto tunables_begin = reply.begin() + std::ptrdiff_t(own_options.size() - 1);
  Lines without_tunables(reply.begin(), tunables_begin);
  without_tunables.push_back(reply.back());
  EXPECT_EQ(without_tunables, own_options);
  for (auto line = tunables_begin; line != reply.end() - 1; ++line) {
    EXPECT_EQ(line->rfind("option name ", 0), 0u) << *line;
    EXPECT_NE(line->find(" type spin default "), std::string::npos) << *line;
  }
#else
  EXPECT_EQ(reply, expected_uci_reply());
#endif
  engine.send("isready");
  EXPECT_EQ(engine.read_line(), "readyok");
  engine.send("quit");
  // Reads to the end of the output, which shows that quit itself prints nothing.
  EXPECT_EQ(engine.read_all(), Lines{});
  EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(CommandLoop, HelpAndLicenceWordsPrintTheHelpText) {
  for (const char* word : {"help", "--help", "license", "--license"}) {
    SessionResult r = run_session({word});
    EXPECT_EQ(r.lines(), HELP_LINES) << word;
    EXPECT_EQ(r.exit_status, 0);
  }
}

TEST(CommandLoop, CompilerPrintsTheBuildReportBetweenEmptyLines) {
  SessionResult r = run_session({"compiler"});
  Lines lines = r.lines();
  ASSERT_EQ(lines.size(), 7u) << join(lines);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1].rfind("Compiled by                : ", 0), 0u);
  EXPECT_NE(lines[1].find(" on Linux"), std::string::npos);
  EXPECT_EQ(lines[2], "Compilation architecture   : x86-64-avx2");
  EXPECT_EQ(lines[3], "Compilation settings       : 64bit AVX2 SSE41 SSSE3 SSE2 POPCNT");
  // The macro is expanded when this test is compiled, so the test and the engine have to be built
  // with the same compiler.
  EXPECT_EQ(lines[4], "Compiler __VERSION__ macro : " __VERSION__);
  // This line depends on the processor the test runs on, unlike the architecture and settings
  // above, so each of the three names is accepted.
  EXPECT_TRUE(lines[5] == "Evaluation vector kernels  : avx2" || lines[5] == "Evaluation vector kernels  : avx512" ||
              lines[5] == "Evaluation vector kernels  : avx512-vnni")
      << lines[5];
  EXPECT_EQ(lines[6], "");
}

TEST(CommandLoop, UnknownCommandsAreQuotedWhole_BlankAndCommentLinesIgnored) {
  // The tab and the doubled blanks must come back unchanged in the quoted text. "UCI" shows that
  // command names are case-sensitive, and the last isready that the loop goes on after unknown
  // input.
  SessionResult r = run_session({"foo bar", "", "   ", "# a comment", "#x y", "\tgo2  x ", "UCI", "isready"});
  EXPECT_EQ(r.lines(), (Lines{
                           "Unknown command: 'foo bar'. Type help for more information.",
                           "Unknown command: '\tgo2  x '. Type help for more information.",
                           "Unknown command: 'UCI'. Type help for more information.",
                           "readyok",
                       }));
  EXPECT_EQ(r.exit_status, 0);
}

TEST(CommandLoop, EndOfInputActsLikeQuit) {
  // No quit is sent; the engine has to leave when its input ends, and with status 0.
  SessionResult r = run_session({"isready"});
  EXPECT_EQ(r.lines(), Lines{"readyok"});
  EXPECT_EQ(r.exit_status, 0);
}

TEST(CommandLoop, QuitEndsTheLoopBeforeLaterInput) {
  SessionResult r = run_session({"quit", "isready"});
  // A readyok here would mean that the loop had read on after quit.
  EXPECT_EQ(r.lines(), Lines{});
  EXPECT_EQ(r.exit_status, 0);
}

TEST(CommandLoop, ArgumentModeRunsOneCommandWithoutReadingInput) {
  // Standard input stays open: the engine must not wait for it.
  EngineProcess engine(std::vector<std::string>{"compiler"});
  Lines out = engine.read_all();
  EXPECT_EQ(engine.wait_exit(), 0);
  // The banner comes before the seven lines of the report, so "Compiled by" moves from index 1 to
  // index 2.
  ASSERT_EQ(out.size(), 8u) << join(out);
  EXPECT_EQ(out[0], banner());
  EXPECT_EQ(out[2].rfind("Compiled by", 0), 0u);

  // Arguments are joined with blanks into one command line.
  SessionResult unknown = run_arguments({"foo", "bar"});
  // A blank follows each argument, also the last, and shows up inside the quotes.
  EXPECT_EQ(unknown.lines(), Lines{"Unknown command: 'foo bar '. Type help for more information."});
  EXPECT_EQ(unknown.exit_status, 0);
}
