// "eval", "export_net" and the network checks, through the real binary.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "protocol_client.h"

namespace {

using namespace velmora_test;

namespace fs = std::filesystem;

// Runs the engine on its built-in network, on a missing file and on an exported one, and checks
// the eval report and the files that export_net writes. Evaluation values change with the network,
// so the tests check the form of the lines and the relation between two reports instead of fixed
// scores. The export test writes into a temporary directory named after the process and removes it
// at the end. Files are read whole into memory, with the size taken from the file system first, so
// they must exist and be finished by then.
std::string file_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::string bytes(fs::file_size(p), '\0');
  f.read(bytes.data(), std::streamsize(bytes.size()));
  return bytes;
}

Lines network_error(const std::string& name) {
  return {
    "info string ERROR: Network evaluation parameters compatible with the engine must be available.",
    "info string ERROR: The network file " + name + " was not loaded successfully.",
    "info string ERROR: The UCI option EvalFile might need to specify the full path, including the directory "
    "name, to the network file.",
    "info string ERROR: The default net can be downloaded from: "
    "https://velmora-chess.org/networks/nn-d1ee674a62ca.nnue",
    "info string ERROR: The engine will be terminated now."};
}

// The lines of the evaluation reports in the output, one list per report:
// from the table's title to the final evaluation.
std::vector<Lines> eval_reports(const Lines& lines) {
  std::vector<Lines> reports;
  bool inside = false;
  for (const auto& line : lines) {
    if (line.rfind("NNUE network contributions", 0) == 0) reports.emplace_back(), inside = true;
    if (inside) reports.back().push_back(line);
    if (line.rfind("Final evaluation", 0) == 0) inside = false;
  }
  return reports;
}

// The value in a "... +1.23 (white side) ..." line with its sign turned.
std::string with_white_value_negated(std::string line) {
  const std::size_t at = line.find(" (white side)");
  if (at == std::string::npos) return line;
  // In "... +1.23 (white side)" the variable at marks the blank before the bracket; searching back
  // from there finds the blank before the number, and the next character is the sign.
  const std::size_t sign = line.rfind(' ', at - 1) + 1;
  // A value of 0.00 keeps its sign, so a zero is expected to read the same from both sides.
  if (line.compare(sign + 1, at - sign - 1, "0.00") != 0) line[sign] = line[sign] == '+' ? '-' : '+';
  return line;
}

// The report's frame and the values' rules, whatever the network: the start
// position and its colour-flipped twin (Black to move) get the same bucket
// table and side-to-move value, and opposite values from White's side.
TEST(NetworkCommands, EvalReportOfTheStartPositionAndItsColourFlippedTwin) {
  const SessionResult r = run_session({"eval", "flip", "eval"});
  EXPECT_EQ(r.exit_status, 0);
  const Lines lines = r.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "info string NNUE evaluation using nn-d1ee674a62ca.nnue (129MiB, (131952, 1024, 32, 32, 1))");
  EXPECT_EQ(lines[1].rfind("info string Network replica 1: ", 0), 0u) << lines[1];
  const std::vector<Lines> reports = eval_reports(lines);
  ASSERT_EQ(reports.size(), 2u) << join(lines);
  const Lines& white = reports[0];
  const Lines& black = reports[1];
  // Four heading lines, 32 bucket rows and 5 closing lines make 41.
  ASSERT_EQ(white.size(), 4u + 32u + 5u) << join(white);
  ASSERT_EQ(black.size(), white.size()) << join(black);
  EXPECT_EQ(white[0], "NNUE network contributions (Normalized, White to move)");
  EXPECT_EQ(black[0], "NNUE network contributions (Normalized, Black to move)");
  const std::regex row(R"(\|  \d+ +\|  [+ -] +\d+\.\d\d   \|( <-- this bucket is used)?)");
  for (std::size_t b = 0; b < 32; ++b) {
    const std::string& text = white[4 + b];
    EXPECT_TRUE(std::regex_match(text, row)) << text;
    // The blank after the number keeps bucket 1 from matching a row of bucket 10 or 12.
    EXPECT_EQ(text.rfind("|  " + std::to_string(b) + " ", 0), 0u) << text;
    // All pieces on the board: the last bucket.
    EXPECT_EQ(text.find("<-- this bucket is used") != std::string::npos, b == 31) << text;
  }
  const std::size_t last = white.size() - 1;
  EXPECT_TRUE(
      std::regex_match(white[last - 2], std::regex(R"(NNUE evaluation +[+-]\d+ \(side to move, internal units\))")))
      << white[last - 2];
  EXPECT_TRUE(std::regex_match(white[last - 1], std::regex(R"(NNUE evaluation +[+-]\d+\.\d\d \(white side\))")))
      << white[last - 1];
  EXPECT_TRUE(std::regex_match(
      white[last], std::regex(R"(Final evaluation +[+-]\d+\.\d\d \(white side\) \[with scaled NNUE, \.\.\.\])")))
      << white[last];
  // Compares indexes 1 to 38, the last being the side-to-move value. The title names the side to
  // move and the last two lines hold White's values, so these three are checked separately.
  for (std::size_t i = 1; i + 2 < white.size(); ++i) EXPECT_EQ(black[i], white[i]);
  EXPECT_EQ(black[last - 1], with_white_value_negated(white[last - 1]));
  EXPECT_EQ(black[last], with_white_value_negated(white[last]));
}

TEST(NetworkCommands, MissingEvalFileStopsTheEngine) {
  const SessionResult r = run_session({"setoption name EvalFile value missing.nnue", "eval", "isready"});
  EXPECT_EQ(r.lines(), network_error("missing.nnue"));
  EXPECT_EQ(r.exit_status, 1);
}

// Names that open as something other than a regular file: a FIFO nobody
// writes to (opening it for reading would wait for ever) and a directory.
// The engine stays responsive and refuses them like a missing file.
TEST(NetworkCommands, EvalFileThatIsNotARegularFileIsRefusedWithoutWaiting) {
  const fs::path dir = fs::temp_directory_path() / ("velmora_special_" + std::to_string(getpid()));
  fs::create_directories(dir / "folder.nnue");
  ASSERT_EQ(mkfifo((dir / "fifo.nnue").c_str(), 0600), 0) << std::strerror(errno);
  for (const char* name : {"fifo.nnue", "folder.nnue"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir / name).string();
    const SessionResult r = run_session({"setoption name EvalFile value " + path, "isready", "eval"});
    Lines expected = network_error(path);
    expected.insert(expected.begin(), "readyok");
    EXPECT_EQ(r.lines(), expected);
    EXPECT_EQ(r.exit_status, 1);
  }
  fs::remove_all(dir);
}

TEST(NetworkCommands, EmptyEvalFileRestoresTheBuiltInNetwork) {
  const SessionResult fresh = run_session({"eval"});
  // The bad name is replaced before eval runs, so the session must end normally and report the
  // same values as a fresh engine.
  const SessionResult r =
      run_session({"setoption name EvalFile value missing.nnue", "setoption name EvalFile value", "eval"});
  EXPECT_EQ(r.exit_status, 0);
  const std::vector<Lines> expected = eval_reports(fresh.lines());
  ASSERT_EQ(expected.size(), 1u) << join(fresh.lines());
  EXPECT_EQ(eval_reports(r.lines()), expected);
}

TEST(NetworkCommands, ExportWritesTheLoadedNetworkBack) {
  const fs::path dir = fs::temp_directory_path() / ("velmora_export_" + std::to_string(getpid()));
  fs::create_directories(dir);
  EngineProcess::Options options;
  options.working_dir = dir;
  EngineProcess engine(options);
  // Reads exactly one line per command and gives an empty string if the output has ended. Commands
  // that print nothing go through engine.send directly, or the replies would be read out of step.
  auto reply = [&](const std::string& command) {
    engine.send(command);
    return engine.read_line().value_or("");
  };
  engine.read_line();  // banner
  EXPECT_EQ(reply("export_net"), "Network saved successfully to nn-d1ee674a62ca.nnue");
  // A network file is its description (the word at byte 8 gives its length)
  // and a fixed number of bytes around it.
  const std::string exported = file_bytes(dir / "nn-d1ee674a62ca.nnue");
  // The length occupies bytes 8 to 11, so at least 12 bytes are needed before it is copied out.
  ASSERT_GE(exported.size(), 12u);
  std::uint32_t description_length = 0;
  std::memcpy(&description_length, exported.data() + 8, 4);
  EXPECT_EQ(exported.size(), 136247568u + description_length);

  engine.send("setoption name EvalFile value " + (dir / "nn-d1ee674a62ca.nnue").string());
  // Once EvalFile names a file, the bare command is refused; it worked above because the built-in
  // network was loaded.
  EXPECT_EQ(reply("export_net"),
            "Failed to export a net. A non-embedded net can only be saved if the filename is specified");
  EXPECT_EQ(reply("export_net copy.nnue"), "Network saved successfully to copy.nnue");
  // A failed export does not end the engine: quit is still obeyed and the exit status stays 0.
  EXPECT_EQ(reply("export_net no/such/dir/x.nnue"), "Failed to export a net");
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
  // The files are compared after the engine has exited, when both are completely written.
  // EXPECT_TRUE keeps a mismatch from printing over a hundred megabytes of binary data, as
  // EXPECT_EQ would try to do.
  EXPECT_TRUE(file_bytes(dir / "copy.nnue") == file_bytes(dir / "nn-d1ee674a62ca.nnue"));
  fs::remove_all(dir);
}

}  // namespace
