// Engine processes share their network copy through named shared memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "protocol_client.h"

using namespace velmora_test;

namespace {

// A private copy of the engine, so that no other test's engines use the
// same sections (the executable's path is part of their names).
class EngineCopy {
 public:
  EngineCopy() {
    dir = std::filesystem::temp_directory_path()
        / ("velmora_share_" + std::to_string(getpid()) + "_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(VELMORA_BINARY, dir / "velmora");
  }
  ~EngineCopy() { std::filesystem::remove_all(dir); }

  EngineProcess::Options options() const { return {{}, dir, (dir / "velmora").string()}; }
  std::filesystem::path file(const std::string& name) const { return dir / name; }

 private:
  std::filesystem::path dir;
};

// The shared sections the process has mapped.
std::vector<std::string> mapped_sections(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::vector<std::string> names;
  std::string line;
  while (std::getline(maps, line)) {
    auto at = line.find("/dev/shm/tw_");
    if (at != std::string::npos && line.find("$mutex") == std::string::npos)
      names.push_back(line.substr(at, line.find(' ', at) - at));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

long status_kb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0)
      return std::stol(line.substr(field.size() + 1));
  return -1;
}

std::string next_line(EngineProcess& engine) { return engine.read_line().value_or("(none)"); }

// Runs "go perft 1" and returns the network replica lines of its report.
Lines replica_lines(EngineProcess& engine) {
  engine.send("go perft 1");
  Lines lines = engine.read_until("Nodes searched: 20");
  engine.read_line();  // the empty line after the count
  Lines replicas;
  for (const auto& l : lines)
    if (l.rfind("info string Network replica ", 0) == 0)
      replicas.push_back(l);
  return replicas;
}

constexpr long NETWORK_KB = 136253504 / 1024;

}  // namespace

TEST(SharedNetwork, EnginesOfOneExecutableShareOneCopyPerNetwork) {
  EngineCopy copy;
  std::vector<std::string> sections;
  {
    EngineProcess first(copy.options());
    EXPECT_EQ(next_line(first), banner());
    EXPECT_EQ(replica_lines(first), (Lines{"info string Network replica 1: Shared memory."}));
    sections = mapped_sections(first.process_id());
    ASSERT_EQ(sections.size(), 1u);

    EngineProcess second(copy.options());
    EXPECT_EQ(next_line(second), banner());
    EXPECT_EQ(replica_lines(second), (Lines{"info string Network replica 1: Shared memory."}));
    EXPECT_EQ(mapped_sections(second.process_id()), sections);
    // The second engine holds no network of its own.
    EXPECT_LT(status_kb(second.process_id(), "RssAnon"), NETWORK_KB / 2);

    // Another network (the built-in one with one weight changed) gets a
    // section of its own.
    std::filesystem::copy_file(
      std::filesystem::path(VELMORA_BINARY).parent_path() / "net" / "nn-d1ee674a62ca.nnue",
      copy.file("same.nnue"));
    {
      // The first threat weight, after the header with its description (the
      // word at byte 8 gives its length) and the 2048 bytes of biases.
      std::fstream net(copy.file("same.nnue"), std::ios::in | std::ios::out | std::ios::binary);
      std::uint32_t description_length = 0;
      net.seekg(8);
      net.read(reinterpret_cast<char*>(&description_length), 4);
      const std::streamoff weight = 12 + std::streamoff(description_length) + 4 + 2048;
      net.seekg(weight);
      char byte = char(net.get());
      net.seekp(weight);
      net.put(char(byte ^ 1));
      ASSERT_TRUE(net.good());
    }
    second.send("setoption name EvalFile value " + copy.file("same.nnue").string());
    EXPECT_EQ(replica_lines(second), (Lines{"info string Network replica 1: Shared memory."}));
    auto other = mapped_sections(second.process_id());
    ASSERT_EQ(other.size(), 1u);
    EXPECT_NE(other, sections);
    sections.push_back(other[0]);

    // Another executable does not share with these.
    EngineCopy elsewhere;
    EngineProcess third(elsewhere.options());
    EXPECT_EQ(next_line(third), banner());
    EXPECT_EQ(replica_lines(third), (Lines{"info string Network replica 1: Shared memory."}));
    auto own = mapped_sections(third.process_id());
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(std::count(sections.begin(), sections.end(), own[0]), 0);
    sections.push_back(own[0]);

    for (EngineProcess* engine : {&first, &second, &third}) {
      engine->send("quit");
      EXPECT_EQ(engine->wait_exit(), 0);
    }
  }
  // Nothing is left behind once the engines have ended.
  for (const auto& path : sections) {
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_FALSE(std::filesystem::exists(path + "$mutex")) << path;
  }
}

TEST(SharedNetwork, ARejectedCommandLeavesNothingBehind) {
  // The fatal path skips static destructors; the section must go all the same.
  EngineCopy copy;
  EngineProcess engine(copy.options());
  EXPECT_EQ(next_line(engine), banner());
  EXPECT_EQ(replica_lines(engine), (Lines{"info string Network replica 1: Shared memory."}));
  const auto sections = mapped_sections(engine.process_id());
  ASSERT_EQ(sections.size(), 1u);
  engine.send("position startpos moves e2e5");
  EXPECT_EQ(engine.wait_exit(), 1);
  EXPECT_FALSE(std::filesystem::exists(sections[0])) << sections[0];
  EXPECT_FALSE(std::filesystem::exists(sections[0] + "$mutex")) << sections[0];
}

namespace {

// Processors the engine's threads may run on, one entry per thread.
std::vector<std::string> thread_cpu_lists(pid_t pid) {
  std::vector<std::string> lists;
  std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("Cpus_allowed_list:", 0) == 0)
        lists.push_back(line.substr(line.find_first_not_of(" \t", 18)));
  }
  std::sort(lists.begin(), lists.end());
  return lists;
}

}  // namespace

TEST(NumaPolicy, NodeListsBindSearchThreadsAndGetACopyPerNode) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
    if (CPU_ISSET(c, &set))
      cpus.push_back(c);
  if (cpus.size() < 2)
    GTEST_SKIP() << "needs two processors";
  std::string a = std::to_string(cpus[0]), b = std::to_string(cpus[1]);

  EngineCopy copy;
  EngineProcess engine(copy.options());
  EXPECT_EQ(next_line(engine), banner());
  engine.send("setoption name NumaPolicy value 0-3,2");
  EXPECT_EQ(next_line(engine),
            "info string NumaPolicy: invalid value '0-3,2', keeping previous config.");

  engine.send("setoption name NumaPolicy value " + a + ":" + b);
  EXPECT_EQ(next_line(engine),
            "info string Available processors: " + a + ":" + b);
  EXPECT_EQ(next_line(engine),
            "info string Using 1 thread with NUMA node thread binding: 1/1:0/1");

  engine.send("setoption name Threads value 2");
  EXPECT_EQ(next_line(engine),
            "info string Using 2 threads with NUMA node thread binding: 1/1:1/1");
  EXPECT_EQ(replica_lines(engine), (Lines{"info string Network replica 1: Shared memory.",
                                          "info string Network replica 2: Shared memory."}));
  // Each search thread runs on its node's processor only; the command
  // thread keeps the process's processors.
  auto lists = thread_cpu_lists(engine.process_id());
  EXPECT_EQ(std::count(lists.begin(), lists.end(), a), 1);
  EXPECT_EQ(std::count(lists.begin(), lists.end(), b), 1);

  engine.send("setoption name NumaPolicy value none");
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_EQ(next_line(engine), "info string Available processors: "
                                 + (processors > 1 ? "0-" + std::to_string(processors - 1) : "0"));
  EXPECT_EQ(next_line(engine), "info string Using 2 threads");
  EXPECT_EQ(replica_lines(engine), (Lines{"info string Network replica 1: Shared memory."}));
  lists = thread_cpu_lists(engine.process_id());
  EXPECT_EQ(std::count(lists.begin(), lists.end(), a), 0);
  engine.send("quit");
  EXPECT_EQ(engine.wait_exit(), 0);
}

// A node list naming processors the machine does not have cannot be bound
// to: the engine ends with status 1 and says so on standard error, where it
// used to leave without a word.
TEST(NumaPolicy, NodeListWithMissingProcessorsEndsWithAMessage) {
  for (const char* list : {"99999", "0:99990-99999"}) {
    SCOPED_TRACE(list);
    const SessionResult r = run_session({std::string("setoption name NumaPolicy value ") + list, "isready"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.errors.rfind("Failed to bind a thread to NUMA node ", 0), 0u) << r.errors;
    EXPECT_NE(r.errors.find(std::string(" of ") + list + ": "), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find('\n'), r.errors.size() - 1) << r.errors;
  }
}
