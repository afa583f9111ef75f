/*
 * Checks how processors are divided into NUMA nodes and how threads are spread over them and
 * bound. Layouts come from node lists, from policy names, or from a made-up sysfs tree that
 * detection reads in place of the real one, so the expected nodes can be written out. The policy
 * and thread binding tests use the host instead; they compare two results with each other or read
 * the thread's affinity mask back, since the host's layout is not known in advance.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "platform/numa_config.h"
#include "platform/numa_policy.h"

using namespace Tarnwick;

namespace {

// A sysfs-like directory describing a made-up machine.
class FakeSysfs {
 public:
  FakeSysfs() {
    // The random number is needed besides the process id because one test holds two of these
    // directories at once.
    root = std::filesystem::temp_directory_path()
         / ("velmora_sysfs_" + std::to_string(getpid()) + "_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root);
  }
  ~FakeSysfs() { std::filesystem::remove_all(root); }

  void node(int n, const std::string& cpulist) { write("node/node" + std::to_string(n) + "/cpulist", cpulist); }

  // Every processor of the domain gets its own copy of the same list. The caller must make the set
  // and the text describe the same processors, as nothing here compares them.
  void l3(const std::set<int>& cpus, const std::string& shared) {
    for (int c : cpus) {
      std::string dir = "cpu/cpu" + std::to_string(c) + "/cache/index3/";
      write(dir + "level", "3");
      write(dir + "shared_cpu_list", shared);
    }
  }

  // The processor count is passed in, so the host's own count does not affect the result.
  TopologySource source(std::size_t processors,
                        std::optional<std::set<ProcessorIndex>> affinity = std::nullopt) const {
    return TopologySource{root, processors, ProcessAffinity{std::move(affinity)}};
  }

 private:
  void write(const std::string& rel, const std::string& text) {
    // An ofstream does not create missing directories, so they have to exist first.
    std::filesystem::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text << "\n";
  }
  std::filesystem::path root;
};

// Returns an empty set if the mask cannot be read, which the binding test checks for before it
// uses the result.
std::set<ProcessorIndex> thread_affinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::set<ProcessorIndex> cpus;
  if (pthread_getaffinity_np(pthread_self(), sizeof(set), &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set))
        cpus.insert(c);
  return cpus;
}

}  // namespace

TEST(NumaConfigTest, NodeListsParseAndPrint) {
  struct Case {
    const char* value;
    const char* text;  // nullptr: rejected
  };
  // A malformed or descending item is skipped and the rest kept, as in "5x,6", and a node left
  // empty disappears. The whole list is rejected only if a processor appears twice or nothing
  // remains. Printing sorts the processors and joins runs, so "1,3,4,5,9,8" becomes "1,3-5,8-9".
  const Case cases[] = {
    {"0-3:4-7", "0-3:4-7"},
    {"0-3,2", nullptr},  // processor 2 twice
    {"0:0", nullptr},
    {"7-4", nullptr},    // descending range is ignored, nothing left
    {"7-4:1", "1"},
    {"0-3::4-7", "0-3:4-7"},
    {"abc", nullptr},
    {"", nullptr},
    {"5 ", "5"},
    {"5x,6", "6"},
    {"-3,1-,2", "2"},
    {"1-2-3,4", "4"},
    {"0-7,16:8-15", "0-7,16:8-15"},
    {"1,3,4,5,9,8", "1,3-5,8-9"},
    {"18446744073709551616,1", "1"},  // overflow
    {"0-1048576", nullptr},           // longer than the range limit
  };
  for (const auto& c : cases) {
    auto cfg = NumaConfig::parse_node_list(c.value);
    if (!c.text) {
      EXPECT_FALSE(cfg) << c.value;
      // A rejected list has no configuration to compare.
      continue;
    }
    ASSERT_TRUE(cfg) << c.value;
    EXPECT_EQ(cfg->node_list_text(), c.text) << c.value;
    EXPECT_TRUE(cfg->has_custom_affinity());
  }
  EXPECT_EQ(NumaConfig::parse_node_list("0-3:4-7")->num_nodes(), 2u);
  EXPECT_EQ(NumaConfig::parse_node_list("0-3::4-7")->num_nodes(), 2u);
}

TEST(NumaConfigTest, PolicyValues) {
  auto none = numa_config_from_policy("none");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, NumaConfig::single_node_config());
  EXPECT_FALSE(none->has_custom_affinity());

  auto automatic = numa_config_from_policy("auto");
  ASSERT_TRUE(automatic);
  // The host's layout is unknown, so the policy is compared with a detection run on the same
  // machine.
  EXPECT_EQ(*automatic, NumaConfig::from_system(ENGINE_DETECTION_POLICY));
  EXPECT_EQ(*numa_config_from_policy("system"), *automatic);
  EXPECT_FALSE(automatic->has_custom_affinity());
  EXPECT_TRUE(numa_config_from_policy("hardware")->has_custom_affinity());

  // Policy names are case-sensitive, and an unknown one yields no configuration.
  EXPECT_FALSE(numa_config_from_policy("Auto"));
  EXPECT_EQ(invalid_numa_policy_text("Auto"),
            "NumaPolicy: invalid value 'Auto', keeping previous config.");
}

TEST(NumaConfigTest, DetectsNodesFromSysfs) {
  FakeSysfs sys;
  sys.node(0, "0-3");
  sys.node(2, "60-67");  // gaps in node numbers close up; 64 starts a new group
  // The 8 processors 60-67 straddle the boundary at 64, so node 2 becomes two nodes of 4.
  auto cfg = NumaConfig::from_system(DetectionPolicy{}, true, sys.source(68));
  EXPECT_EQ(cfg.node_list_text(), "0-3:60-63:64-67");
  EXPECT_FALSE(cfg.has_custom_affinity());

  // Respecting the affinity drops processors the process may not use.
  auto limited = NumaConfig::from_system(DetectionPolicy{}, true,
                                         sys.source(68, std::set<ProcessorIndex>{1, 2, 3}));
  // None of the processors 60-67 is allowed, so their nodes vanish instead of staying empty.
  EXPECT_EQ(limited.node_list_text(), "1-3");
  // The same affinity is supplied but not respected: the whole machine is found, and the result is
  // marked as custom.
  auto hardware = NumaConfig::from_system(DetectionPolicy{}, false,
                                          sys.source(68, std::set<ProcessorIndex>{1, 2, 3}));
  EXPECT_EQ(hardware.node_list_text(), "0-3:60-63:64-67");
  EXPECT_TRUE(hardware.has_custom_affinity());

  // Without NUMA information: one node holding every processor.
  FakeSysfs bare;
  EXPECT_EQ(NumaConfig::from_system(ENGINE_DETECTION_POLICY, true, bare.source(6)).node_list_text(),
            "0-5");
}

TEST(NumaConfigTest, GroupsCacheDomainsUpToTheLimitWithinSystemNodes) {
  FakeSysfs sys;
  sys.node(0, "0-47");
  sys.node(1, "48-63");
  sys.l3({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, "0-15");
  sys.l3({16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}, "16-31");
  sys.l3({32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47}, "32-47");
  sys.l3({48, 49, 50, 51, 52, 53, 54, 55}, "48-55");
  sys.l3({56, 57, 58, 59, 60, 61, 62, 63}, "56-63");

  // 16+16 merge, the third 16 stays alone; the other system node's two
  // domains merge on their own.
  EXPECT_EQ(NumaConfig::from_system(ENGINE_DETECTION_POLICY, true, sys.source(64)).node_list_text(),
            "0-31:32-47:48-63");
  // Without grouping, each cache domain is a node of its own.
  EXPECT_EQ(NumaConfig::from_system({DetectionPolicy::L3_DOMAINS, 0}, true, sys.source(64))
              .node_list_text(),
            "0-15:16-31:32-47:48-55:56-63");
  // 48 + 8 = 56 would still be within the limit of 64, yet processors 48-55 stay out, because a
  // group never crosses a system node.
  EXPECT_EQ(NumaConfig::from_system({DetectionPolicy::L3_DOMAINS_GROUPED, 64}, true, sys.source(64))
              .node_list_text(),
            "0-47:48-63");
}

TEST(NumaConfigTest, BindingAdviceAndSpreading) {
  auto nodes_8_2 = *NumaConfig::parse_node_list("0-7:8-9");
  // A node list is custom affinity, which always advises binding; judge the
  // same layout as detected from the system.
  FakeSysfs sys;
  sys.node(0, "0-7");
  sys.node(1, "8-9");
  auto detected = NumaConfig::from_system(DetectionPolicy{}, true, sys.source(10));
  EXPECT_TRUE(nodes_8_2.binding_advised(1));
  EXPECT_FALSE(detected.binding_advised(1));
  EXPECT_FALSE(detected.binding_advised(3));  // 3 <= 8/2 and 3 < 4 * 1
  // 5 is above both bounds of the line before: more than 8/2 and not less than 4.
  EXPECT_TRUE(detected.binding_advised(5));
  // All 64 threads fill the node, but with a single node there is nothing to choose between.
  EXPECT_FALSE(NumaConfig::single_node_config(64).binding_advised(64));

  // Each thread goes where the node's fill after adding it is lowest,
  // the first node on ties.
  auto nodes_4_2 = *NumaConfig::parse_node_list("0-3:4-5");
  EXPECT_EQ(nodes_4_2.spread_threads_over_nodes(3), (std::vector<NodeIndex>{0, 0, 1}));
  // Fill after adding, node 0 against node 1: 1/4 and 1/2, then 2/4 and 1/2 (a tie), then 3/4 and
  // 1/2, so the third thread goes to node 1. The next three repeat this with 3/4 and 2/2, 4/4 and
  // 2/2, 5/4 and 2/2.
  EXPECT_EQ(nodes_4_2.spread_threads_over_nodes(6), (std::vector<NodeIndex>{0, 0, 1, 0, 0, 1}));
  EXPECT_EQ(NumaConfig::single_node_config(2).spread_threads_over_nodes(3),
            (std::vector<NodeIndex>{0, 0, 0}));

  // "none" switches binding off even for a custom layout and many threads.
  EXPECT_FALSE(numa_binding_enabled("none", nodes_4_2, 64));
  EXPECT_TRUE(numa_binding_enabled("0-3:4-5", nodes_4_2, 1));
  EXPECT_TRUE(numa_binding_enabled("auto", nodes_4_2, 1));  // custom affinity
  // For a detected layout "auto" follows the advice above, while "system" binds even a single
  // thread.
  EXPECT_FALSE(numa_binding_enabled("auto", detected, 3));
  EXPECT_TRUE(numa_binding_enabled("auto", detected, 5));
  EXPECT_TRUE(numa_binding_enabled("system", detected, 1));
}

TEST(NumaConfigTest, BindingTexts) {
  auto two_16 = *NumaConfig::parse_node_list("0-15:16-31");
  auto bound = two_16.spread_threads_over_nodes(8);
  // Threads bound to a node over its processors, node by node: 8 threads alternate between two
  // equal nodes, 4 on each.
  EXPECT_EQ(thread_binding_text(two_16, bound), "4/16:4/16");
  EXPECT_EQ(thread_allocation_text(8, thread_binding_text(two_16, bound)),
            "Using 8 threads with NUMA node thread binding: 4/16:4/16");
  // No bound threads give an empty text, and the allocation line then leaves out the binding part.
  EXPECT_EQ(thread_binding_text(two_16, {}), "");
  EXPECT_EQ(thread_allocation_text(1, ""), "Using 1 thread");
  // The plural starts at 2, so 0 takes the singular.
  EXPECT_EQ(thread_allocation_text(0, ""), "Using 0 thread");
  EXPECT_EQ(thread_allocation_text(2, ""), "Using 2 threads");
}

TEST(NumaConfigTest, BoundThreadRunsOnItsNodesProcessors) {
  // The mask is read instead of assuming processors from 0 up, since the process may be confined
  // to a few.
  auto online = thread_affinity();
  ASSERT_FALSE(online.empty());
  ProcessorIndex last = *online.rbegin();
  // Builds two nodes of one processor each, the first and the last available. With a single
  // processor there is one node, and the test still works.
  std::string list = last == *online.begin()
                     ? std::to_string(last)
                     : std::to_string(*online.begin()) + ":" + std::to_string(last);
  auto cfg = *NumaConfig::parse_node_list(list);
  NodeIndex node = cfg.num_nodes() - 1;

  std::set<ProcessorIndex> seen;
  // The call must return only after the function has run, because its result is read right away.
  cfg.execute_on_numa_node(node, [&] { seen = thread_affinity(); });
  EXPECT_EQ(seen, (std::set<ProcessorIndex>{last}));

  std::set<ProcessorIndex> via_binder;
  // 99 is not a node of this configuration, so the check below passes only if the binder reported
  // one.
  NodeIndex reported = 99;
  // Binding happens on a separate thread, so the test's own thread keeps its full mask.
  std::thread t([&] {
    reported = OptionalThreadToNumaNodeBinder(cfg, node)();
    via_binder = thread_affinity();
  });
  t.join();
  EXPECT_EQ(reported, node);
  EXPECT_EQ(via_binder, (std::set<ProcessorIndex>{last}));

  // Without a configuration the binder leaves the thread alone.
  std::thread u([&] {
    reported = OptionalThreadToNumaNodeBinder(0)();
    via_binder = thread_affinity();
  });
  u.join();
  // On Linux a new thread inherits its creator's mask, so this would also fail if the earlier
  // calls had left the test's own thread bound.
  EXPECT_EQ(via_binder, online);
}

TEST(NumaConfigDeathTest, BindingToAMissingNodeEndsTheProcess) {
  auto cfg = NumaConfig::single_node_config(1);
  // The only node is 0. The statement runs in a child process, so its exit does not end the test
  // program.
  EXPECT_EXIT(cfg.bind_calling_thread(3), testing::ExitedWithCode(1), "");
}
