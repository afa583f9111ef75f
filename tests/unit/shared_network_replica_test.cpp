/*
 * Exercises holders that keep one copy of a data block per NUMA node in named POSIX shared memory.
 * The block's content hash is part of the section name, so equal content meets in one section and
 * different content stays apart. The tests watch this from outside by counting entries in /dev/shm
 * while holders are created, shared with a forked process and released. A context carries the NUMA
 * layout and passes changes on to its holders, so it is declared before them and destroyed after
 * them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/numa_replicated_system_wide.h"

using namespace Tarnwick;

namespace {

// Stands in for the network: plain parameters, salted per test so that
// parallel test processes never meet in the same section.
struct Blob {
  // 8192 values of 8 bytes make a block of 64 KiB.
  std::array<std::uint64_t, 8192> values;
};

// Equal salts give equal blocks. Salts that differ by one give blocks that differ by 31 at every
// index, hence another content hash.
AlignedPtr<Blob> make_blob(std::uint64_t salt) {
  auto blob = make_unique_aligned<Blob>();
  for (std::size_t i = 0; i < blob->values.size(); ++i)
    blob->values[i] = salt * 31 + i;
  return blob;
}

// Random bits fill the upper half and the process id goes into the lower half, so test processes
// running at the same time get different salts.
std::uint64_t fresh_salt() { return (std::uint64_t(std::random_device{}()) << 32) ^ getpid(); }

// /dev/shm entries whose name starts with the section name of this content.
int shm_entries_for(const Blob& blob) {
  // The closing $ ends the hash, so a hash of 12 does not match entries of 123. Named semaphores
  // appear in /dev/shm with "sem." before their name, which is why both forms are counted.
  std::string prefix = "tw_" + std::to_string(content_hash_of(blob)) + "$";
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 || name.rfind("sem." + prefix, 0) == 0)
      ++count;
  }
  return count;
}

// Builds the name a holder uses for node 0, so that a test can occupy it beforehand.
std::string section_name_for(const Blob& blob, const NumaConfig& cfg) {
  return shared_section_name(content_hash_of(blob), executable_hash(),
                             replica_discriminator(cfg, 0));
}

using Holder = LazyNumaReplicatedSystemWide<Blob>;

// Report lines number the replicas from 1, so node 0 appears as replica 1.
const std::vector<std::string> SHARED = {"Network replica 1: Shared memory."};

}  // namespace

TEST(SharedNetworkReplicaTest, ProcessesWithTheSameContentShareOneSection) {
  std::uint64_t salt = fresh_salt();
  auto expected = make_blob(salt);
  auto other = make_blob(salt + 1);
  {
    NumaReplicationContext context(NumaConfig::single_node_config());
    Holder holder(context, make_blob(salt));
    EXPECT_EQ(holder.replica_report_lines(), SHARED);
    EXPECT_EQ(holder->values, expected->values);
    EXPECT_EQ(shm_entries_for(*expected), 2);  // the section and its lock

    // A failed assertion in the child would not reach this process's test result, so the child
    // sends its verdict as one byte through the pipe.
    int to_parent[2];
    ASSERT_EQ(pipe(to_parent), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A second engine process: same executable, same content.
      NumaReplicationContext child_context(NumaConfig::single_node_config());
      char verdict = 'x';
      {
        // The inner block destroys this holder before the verdict is written, so the child has
        // already let go of the section when the parent checks it again.
        Holder same(child_context, make_blob(salt));
        bool ok = same.replica_report_lines() == SHARED && same->values == expected->values
               && shm_entries_for(*expected) == 2;
        verdict = ok ? 'y' : 'n';
      }
      ssize_t written = write(to_parent[1], &verdict, 1);
      // _exit skips exit handlers and static destructors. The child also inherited the parent's
      // holder and the test runner, and must not run their cleanup.
      _exit(written == 1 ? 0 : 1);
    }
    // With the parent's write end closed, read returns 0 if the child dies without a verdict;
    // otherwise it would wait forever.
    close(to_parent[1]);
    char verdict = 0;
    EXPECT_EQ(read(to_parent[0], &verdict, 1), 1);
    close(to_parent[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(verdict, 'y');
    // The child's departure leaves the section to us.
    EXPECT_EQ(shm_entries_for(*expected), 2);
    EXPECT_EQ(holder->values, expected->values);

    // Different content gets a section of its own.
    Holder different(context, make_blob(salt + 1));
    EXPECT_EQ(different.replica_report_lines(), SHARED);
    EXPECT_EQ(shm_entries_for(*other), 2);
    EXPECT_EQ(different->values, other->values);
  }
  // Both holders are gone here, and the last user of a section removes it together with its lock.
  EXPECT_EQ(shm_entries_for(*expected), 0);
  EXPECT_EQ(shm_entries_for(*other), 0);
}

TEST(SharedNetworkReplicaDeathTest, AProcessEndingThroughExitLeavesNoSection) {
  std::uint64_t salt = fresh_salt();
  auto expected = make_blob(salt);
  // The statement runs in a child process. std::exit destroys neither locals nor the two heap
  // objects, so the section can only be removed by cleanup that runs at exit. Code 1 means that
  // both holders existed and shared one section with its lock; code 2 means they did not.
  EXPECT_EXIT(
    {
      NumaReplicationContext context(NumaConfig::single_node_config());
      // Two copies of the same section in one process, neither released.
      static Holder* never_destroyed = new Holder(context, make_blob(salt));
      static Holder* twice = new Holder(context, make_blob(salt));
      std::exit(shm_entries_for(*expected) == 2 && never_destroyed && twice ? 1 : 2);
    },
    testing::ExitedWithCode(1), "");
  EXPECT_EQ(shm_entries_for(*expected), 0);
}

TEST(SharedNetworkReplicaTest, FailedSharingFallsBackToAPrivateCopy) {
  std::uint64_t salt = fresh_salt();
  auto expected = make_blob(salt);
  NumaReplicationContext context(NumaConfig::single_node_config());

  // Somebody else's readable object under our name must not be used.
  std::string name = section_name_for(*expected, context.get_numa_config());
  // O_EXCL makes the call fail if the name is already taken, so the object is certain to be the
  // test's own.
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  // The mode given to shm_open is reduced by the umask: 0644 under 077 would become 0600. fchmod
  // sets the exact bits.
  ASSERT_EQ(fchmod(fd, 0644), 0);
  {
    Holder holder(context, make_blob(salt));
    EXPECT_EQ(holder.replica_report_lines(),
              (std::vector<std::string>{"Network replica 1: Local memory. Shared memory not "
                                        "supported by the OS. Local allocation fallback."}));
    EXPECT_EQ(holder->values, expected->values);
  }
  close(fd);
  // The holder left the foreign object in place, so the test removes it. This also frees the name
  // for the region opened below.
  shm_unlink(name.c_str());
  EXPECT_EQ(shm_entries_for(*expected), 0);

  auto region = SharedNetworkRegion::open_or_create(name, 64, expected.get());
  EXPECT_TRUE(region.is_valid());
  SharedNetworkRegion moved_from;
  EXPECT_EQ(moved_from.get_error_message(), "Not initialized");
  EXPECT_EQ(shared_status_message(SharedStatus::MAP_VIEW_ERROR, "Out of memory"),
            "Failed to map view: Out of memory");
}

TEST(SharedNetworkReplicaTest, NodesGetCopiesLazilyAndConfigurationChangesRebuild) {
  std::uint64_t salt = fresh_salt();
  auto expected = make_blob(salt);
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  std::string list;
  // Takes the first two CPUs this process may run on and makes each a node: CPUs 0 to 3 give
  // "0:1", while CPU 5 alone gives "5" and a single node.
  for (int c = 0, nodes = 0; c < CPU_SETSIZE && nodes < 2; ++c)
    if (CPU_ISSET(c, &set)) {
      if (nodes++)
        list += ':';
      list += std::to_string(c);
    }
  NumaReplicationContext context(*NumaConfig::parse_node_list(list));
  std::size_t nodes = context.get_numa_config().num_nodes();
  {
    Holder holder(context, make_blob(salt));
    auto lines = holder.replica_report_lines();
    ASSERT_EQ(lines.size(), nodes);
    EXPECT_EQ(lines[0], SHARED[0]);
    if (nodes > 1) {
      EXPECT_EQ(lines[1], "Network replica 2: No allocation.");
      // Reading node 1 is what creates its copy; the report changes from no allocation to shared
      // memory afterwards.
      EXPECT_EQ(holder[1].values, expected->values);
      EXPECT_EQ(holder.replica_report_lines()[1], "Network replica 2: Shared memory.");
    }

    // Back to one node: the holder rebuilds from its first copy.
    context.set_numa_config(NumaConfig::single_node_config());
    EXPECT_EQ(holder.replica_report_lines(), SHARED);
    EXPECT_EQ(holder->values, expected->values);
  }
  EXPECT_EQ(shm_entries_for(*expected), 0);
}

TEST(SharedNetworkReplicaTest, CopiesAreNamedBySystemNode) {
  // A small imitation of the system's node directory, so the result does not depend on the machine
  // running the test.
  auto root = std::filesystem::temp_directory_path()
            / ("velmora_sysfs_" + std::to_string(getpid()) + "_" + std::to_string(fresh_salt()));
  for (auto [node, cpus] : {std::pair{0, "0-7"}, std::pair{1, "8-15"}}) {
    std::filesystem::create_directories(root / "node" / ("node" + std::to_string(node)));
    std::ofstream(root / "node" / ("node" + std::to_string(node)) / "cpulist") << cpus << "\n";
  }
  TopologySource source{root, 16, {}};
  // The engine's nodes 0 and 1 both lie within system node 0 (CPUs 0-7), so they share a name;
  // node 2 covers system node 1.
  auto engine = *NumaConfig::parse_node_list("0-3:4-7:8-15");
  EXPECT_EQ(replica_discriminator(engine, 0, source), replica_discriminator(engine, 1, source));
  EXPECT_NE(replica_discriminator(engine, 0, source), replica_discriminator(engine, 2, source));
  // The hashed text is the system's CPU layout, a $ and the system node's index, not the engine's
  // own node number.
  EXPECT_EQ(replica_discriminator(engine, 0, source),
            std::size_t(murmur_hash_64a(std::string("0-7:8-15$0"))));
  std::filesystem::remove_all(root);

  // The parts are content hash, executable hash and replica discriminator, in that order.
  EXPECT_EQ(shared_section_name(1, 22, 333), "/tw_1$22$333");
  EXPECT_EQ(murmur_hash_64a(std::string("")), 0u);
}
