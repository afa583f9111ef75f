// The engine under the process limits of a small or crowded machine: an
// address-space limit stands in for running out of memory (so the test takes
// none), and a low open-file limit for a crowded process.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "machine_memory.h"
#include "protocol_client.h"

using namespace velmora_test;
namespace fs = std::filesystem;

namespace {

const fs::path TB_DIR = fs::path(VELMORA_SHARED_DIR) / "syzygy";

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

EngineProcess::Options limited(decltype(RLIMIT_NOFILE) resource, rlim_t limit) {
  EngineProcess::Options options;
  options.resource_limits = {{resource, limit}};
  return options;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
constexpr bool ADDRESS_SANITIZER = __has_feature(address_sanitizer);
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

}  // namespace

// A hash size that fits is taken and searched with; one that does not, up
// to the option's maximum, ends the process with a message that names the
// size: no crash, no hang, no half-made table. A size past the machine's
// memory is refused before it is mapped, so the message says why.
TEST(ResourceLimits, HashBeyondTheAvailableMemoryEndsWithAMessage) {
  if (ADDRESS_SANITIZER) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
  const std::uint64_t memory = Tarnwick::Test::machine_memory_mb();
  ASSERT_GT(memory, 0u);
  const std::string past_memory = " the machine has " + std::to_string(memory) + "MB of memory.\n";
  const struct {
    std::uint64_t size;
    std::string reason;
  } cases[] = {{4096, ".\n"}, {memory + 1, ":" + past_memory}, {33554432, ":" + past_memory}};
  const rlim_t three_gib = rlim_t(3) << 30;
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.size);
    SCOPED_TRACE(size);
    EngineProcess engine(limited(RLIMIT_AS, three_gib));
    EXPECT_EQ(engine.read_line(), banner());
    engine.send("setoption name Hash value 256");
    EXPECT_EQ(until_ready(engine), Lines{});
    engine.send("go depth 4");
    engine.read_until([](const std::string& l) { return starts_with(l, "bestmove "); });

    engine.send("setoption name Hash value " + size);
    engine.try_send("isready");
    engine.close_input();
    EXPECT_EQ(engine.read_all(), Lines{});
    EXPECT_EQ(engine.wait_exit(), 1);
    EXPECT_EQ(engine.error_text(), "Failed to allocate " + size + "MB for transposition table" + c.reason);
  }
}

// The history tables and each thread's worker grow with "Threads": counts
// that do not fit end the process with a message, whichever allocation
// fails first (a thread's stack, its worker, its evaluation stacks, the
// shared tables; a count whose tables exceed the machine's memory is refused
// before anything is allocated), never by a signal. A count that fits
// searches.
TEST(ResourceLimits, ThreadsBeyondTheAvailableMemoryEndWithAMessage) {
  if (ADDRESS_SANITIZER) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
  const rlim_t three_gib = rlim_t(3) << 30;
  {
    EngineProcess engine(limited(RLIMIT_AS, three_gib));
    EXPECT_EQ(engine.read_line(), banner());
    engine.send("setoption name Threads value 4");
    until_ready(engine);
    engine.send("go depth 6");
    engine.read_until([](const std::string& l) { return starts_with(l, "bestmove "); });
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
  }
  for (int threads : {110, 120, 130, 1024}) {
    SCOPED_TRACE(threads);
    EngineProcess engine(limited(RLIMIT_AS, three_gib));
    EXPECT_EQ(engine.read_line(), banner());
    engine.send("setoption name Threads value " + std::to_string(threads));
    engine.try_send("isready");
    engine.close_input();
    engine.read_all();
    EXPECT_EQ(engine.wait_exit(), 1);
    const std::string errors = engine.error_text();
    EXPECT_TRUE(starts_with(errors, "Failed to ") && errors.find('\n') + 1 == errors.size()) << errors;
  }
}

// Hundreds of table files on the path (five folders of the same 70), and
// more tables mapped than the process may have files open: a table keeps
// its mapping but not its file, so every listed position still gets the
// outcome and distance an independent prober gives.
TEST(ResourceLimits, MoreTablesThanOpenFilesAllProbe) {
  if (!fs::is_directory(TB_DIR)) GTEST_SKIP() << "needs the 70 files of 3 and 4 pieces: no tablebase files in " << TB_DIR;
  const fs::path root = fs::path(testing::TempDir()) / "syzygy_open_file_limit";
  fs::remove_all(root);
  std::string path_list;
  int links = 0;
  for (int copy = 0; copy < 5; ++copy) {
    const fs::path dir = root / ("copy" + std::to_string(copy));
    fs::create_directories(dir);
    for (const auto& entry : fs::directory_iterator(TB_DIR)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".rtbw" && ext != ".rtbz") continue;
      fs::create_symlink(fs::absolute(entry.path()), dir / entry.path().filename());
      ++links;
    }
    if (copy) path_list += ':';
    path_list += dir.string();
  }
  ASSERT_EQ(links, 350);

  constexpr rlim_t OPEN_FILES = 32;
  EngineProcess engine(limited(RLIMIT_NOFILE, OPEN_FILES));
  EXPECT_EQ(engine.read_line(), banner());
  engine.send("setoption name SyzygyPath value " + path_list);
  EXPECT_EQ(until_ready(engine), Lines{"info string Found 35 WDL and 35 DTZ tablebase files (up to 4-man)."});

  std::ifstream listed(TB_DIR / "probes.txt");
  std::string line;
  int probed = 0;
  while (std::getline(listed, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string fen, wdl, dtz;
    std::getline(fields, fen, ';');
    std::getline(fields, wdl, ';');
    std::getline(fields, dtz, ';');
    engine.send("position fen " + fen);
    engine.send("d");
    Lines values;
    for (const std::string& out : until_ready(engine))
      if (starts_with(out, "Tablebases ")) values.push_back(out.substr(0, out.find(" (")));
    char expected[2][32];
    std::snprintf(expected[0], sizeof expected[0], "Tablebases WDL: %4d", std::stoi(wdl));
    std::snprintf(expected[1], sizeof expected[1], "Tablebases DTZ: %4d", std::stoi(dtz));
    EXPECT_EQ(values, (Lines{expected[0], expected[1]})) << fen;
    ++probed;
  }
  EXPECT_EQ(probed, 130);

  // The probes mapped more table files than the process may hold open.
  std::ifstream maps("/proc/" + std::to_string(engine.process_id()) + "/maps");
  std::set<std::string> mapped;
  while (std::getline(maps, line)) {
    const std::size_t slash = line.find('/');
    if (slash != std::string::npos && (line.ends_with(".rtbw") || line.ends_with(".rtbz")))
      mapped.insert(line.substr(slash));
  }
  EXPECT_GT(mapped.size(), OPEN_FILES);

  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
  fs::remove_all(root);
}
