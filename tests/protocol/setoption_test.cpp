// "setoption" over the pipes and the debug log it switches.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "protocol_client.h"

using namespace velmora_test;

namespace {

// A fresh directory per test for the log files.
struct DebugLog : ::testing::Test {
  DebugLog() {
    // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/velmora_log_XXXXXX";
    dir = mkdtemp(templ);
  }
  // Runs after the test body, when run_session has already waited for the engine to exit, so no
  // process still writes here.
  ~DebugLog() override { std::filesystem::remove_all(dir); }

  // A missing file gives an empty string, so a log that was never created shows up as a mismatch
  // in the caller.
  std::string read_file(const std::string& name) const {
    std::ifstream in(dir / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Also handed to the engine as its working directory, so that relative log names end up here.
  std::filesystem::path dir;
};

}  // namespace

TEST(Setoption, UnknownNamesGetANotice_InvalidValuesAreSilent) {
  SessionResult r = run_session({
      "setoption name Foo value 1",
      "setoption name Move  Overhead   Extra value 5",
      "setoption name Threads value 0",
      "setoption name Threads value 2.5",
      "setoption name Hash value 40000000",
      "setoption name Hash value 99999999999999999999999",
      "setoption name Ponder value TRUE",
      "setoption name ponder value true",
      "setoption name SyzygyPath value <empty>",
      "setoption name SyzygyPath",
      "setoption name UCI_Elo",
      "setoption",
      "isready",
  });
  // Three notices for twelve option commands. Runs of blanks in a name shrink to one, a bare
  // "setoption" is reported with an empty name, and lower-case "ponder" is recognised. Values out
  // of range, not whole or too long for 64 bits print nothing.
  EXPECT_EQ(r.lines(), (Lines{"No such option: Foo", "No such option: Move Overhead Extra",
                              "No such option: ", "readyok"}));
  EXPECT_EQ(r.exit_status, 0);
}

TEST_F(DebugLog, DebugLogCopiesInputAndOutputWithDirectionPrefixes) {
  // Option names match in any case. The command that opens the log is not in it, because copying
  // starts after it, while the one that closes it is the last line copied.
  SessionResult r = run_session({"setoption name debug log FILE value engine.log", "isready",
                                 "bogus", "setoption name Debug Log File value", "isready"},
                                {{}, dir});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.lines(), (Lines{"readyok", "Unknown command: 'bogus'. Type help for more information.",
                              "readyok"}));
  // Logging ends with the empty value: the last two lines are not copied.
  EXPECT_EQ(read_file("engine.log"),
            ">> isready\n"
            "<< readyok\n"
            ">> bogus\n"
            "<< Unknown command: 'bogus'. Type help for more information.\n"
            ">> setoption name Debug Log File value\n");
}

TEST_F(DebugLog, DebugLogNameKeepsInnerBlanksAndIsClosedAtExit) {
  SessionResult r = run_session({"setoption name Debug Log File value my   engine.log", "uci"}, {{}, dir});
  EXPECT_EQ(r.exit_status, 0);
  // The three blanks typed in the name have become one in the file's name.
  std::string log = read_file("my engine.log");
  EXPECT_EQ(log.rfind(">> uci\n<< id name Velmora 5 dev-20261109-96646d8c\n<< id author", 0), 0u) << log;
  // An empty output line is still logged with its prefix, and the option's default is listed as
  // <empty> although a value is set.
  EXPECT_NE(log.find("\n<< \n<< option name Debug Log File type string default <empty>\n"),
            std::string::npos)
      << log;
  // The log is complete up to its last newline, so nothing stayed in a buffer at exit.
  EXPECT_TRUE(log.ends_with("<< uciok\n")) << log;
}

TEST_F(DebugLog, ReplacingTheLogStartsANewFile) {
  SessionResult r = run_session({"setoption name Debug Log File value a.log", "isready",
                                 "setoption name Debug Log File value b.log", "isready"},
                                {{}, dir});
  EXPECT_EQ(r.exit_status, 0);
  // The switching command is still logged to the old file; the new one starts with the next input.
  EXPECT_EQ(read_file("a.log"), ">> isready\n<< readyok\n>> setoption name Debug Log File value b.log\n");
  EXPECT_EQ(read_file("b.log"), ">> isready\n<< readyok\n");
}

TEST_F(DebugLog, InputDuringASearchDoesNotCutIntoOutputLines) {
  // Search threads print while the command thread reads and logs input.
  Lines commands{"setoption name Debug Log File value engine.log", "setoption name MultiPV value 20",
                 "go infinite"};
  // run_session reads nothing until all input is sent. These lines take 24000 bytes, which fits a
  // default Linux pipe of 65536; many more could leave both sides waiting for each other.
  for (int i = 0; i < 3000; ++i) commands.push_back("isready");
  commands.push_back("stop");
  SessionResult r = run_session(commands, {{}, dir});
  EXPECT_EQ(r.exit_status, 0);
  std::istringstream log(read_file("engine.log"));
  int isready = 0, readyok = 0;
  for (std::string line; std::getline(log, line);) {
    EXPECT_TRUE(line.rfind(">> ", 0) == 0 || line.rfind("<< ", 0) == 0) << line;
    // Adds 1 for an exact match. A line cut by another thread's text would miss the count or fail
    // the prefix check above.
    isready += line == ">> isready";
    readyok += line == "<< readyok";
  }
  EXPECT_EQ(isready, 3000);
  EXPECT_EQ(readyok, 3000);
}

TEST_F(DebugLog, UnwritableLogPathEndsTheProcess) {
  // The parent folder does not exist, so opening must fail; the quote in the name tests how the
  // message prints it.
  std::string path = (dir / "missing" / "x\"y.log").string();
  SessionResult r = run_session({"setoption name Debug Log File value " + path, "isready"});
  EXPECT_EQ(r.exit_status, 1);
  // Nothing follows the banner: the process ends before it answers "isready".
  EXPECT_EQ(r.lines(), Lines{});
  // The path is printed in quotes, with the inner quote escaped by a backslash.
  EXPECT_EQ(r.errors, "Unable to open debug log file \"" + (dir / "missing" / "x\\\"y.log").string() + "\"\n");
}
