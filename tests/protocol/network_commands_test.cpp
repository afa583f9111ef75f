// "eval", "export_net" and the network checks, through the real binary.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "protocol_client.h"

namespace {

using namespace velmora_test;

namespace fs = std::filesystem;

bool contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string file_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::string bytes(fs::file_size(p), '\0');
  f.read(bytes.data(), std::streamsize(bytes.size()));
  return bytes;
}

const Lines NETWORK_ERROR = {
    "info string ERROR: Network evaluation parameters compatible with the engine must be available.",
    "info string ERROR: The network file missing.nnue was not loaded successfully.",
    "info string ERROR: The UCI option EvalFile might need to specify the full path, including the directory "
    "name, to the network file.",
    "info string ERROR: The default net can be downloaded from: "
    "https://velmora-chess.org/networks/nn-d1ee674a62ca.nnue",
    "info string ERROR: The engine will be terminated now."};

TEST(NetworkCommands, EvalReportOfTheStartPosition) {
  const SessionResult r = run_session({"eval"});
  const Lines lines = r.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "info string NNUE evaluation using nn-d1ee674a62ca.nnue (129MiB, (131952, 1024, 32, 32, 1))");
  EXPECT_EQ(lines[1].rfind("info string Network replica 1: ", 0), 0u) << lines[1];
  EXPECT_TRUE(contains(lines, "NNUE network contributions (Normalized, White to move)"));
  EXPECT_TRUE(contains(lines, "|  31        |  -  0.00   | <-- this bucket is used"));
  EXPECT_TRUE(contains(lines, "NNUE evaluation          -1 (side to move, internal units)"));
  EXPECT_TRUE(contains(lines, "Final evaluation      +0.00 (white side) [with scaled NNUE, ...]"));
}

TEST(NetworkCommands, MissingEvalFileStopsTheEngine) {
  const SessionResult r = run_session({"setoption name EvalFile value missing.nnue", "eval", "isready"});
  EXPECT_EQ(r.lines(), NETWORK_ERROR);
  EXPECT_EQ(r.exit_status, 1);
}

TEST(NetworkCommands, EmptyEvalFileRestoresTheBuiltInNetwork) {
  const SessionResult r =
      run_session({"setoption name EvalFile value missing.nnue", "setoption name EvalFile value", "eval"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(contains(r.lines(), "Final evaluation      +0.00 (white side) [with scaled NNUE, ...]"));
}

TEST(NetworkCommands, ExportWritesTheLoadedNetworkBack) {
  const fs::path dir = fs::temp_directory_path() / ("velmora_export_" + std::to_string(getpid()));
  fs::create_directories(dir);
  EngineProcess::Options options;
  options.working_dir = dir;
  EngineProcess engine(options);
  auto reply = [&](const std::string& command) {
    engine.send(command);
    return engine.read_line().value_or("");
  };
  engine.read_line();  // banner
  EXPECT_EQ(reply("export_net"), "Network saved successfully to nn-d1ee674a62ca.nnue");
  EXPECT_EQ(fs::file_size(dir / "nn-d1ee674a62ca.nnue"), 136247652u);

  engine.send("setoption name EvalFile value " + (dir / "nn-d1ee674a62ca.nnue").string());
  EXPECT_EQ(reply("export_net"),
            "Failed to export a net. A non-embedded net can only be saved if the filename is specified");
  EXPECT_EQ(reply("export_net copy.nnue"), "Network saved successfully to copy.nnue");
  EXPECT_EQ(reply("export_net no/such/dir/x.nnue"), "Failed to export a net");
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
  EXPECT_TRUE(file_bytes(dir / "copy.nnue") == file_bytes(dir / "nn-d1ee674a62ca.nnue"));
  fs::remove_all(dir);
}

}  // namespace
