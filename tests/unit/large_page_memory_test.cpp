/*
 * Tests the large-page allocator: alignment, zeroed memory, the large-page probe, the exits on
 * failure and, in builds with a leak checker, that heap memory owned by a live block is not
 * reported. The helpers read the system's own files to learn what the probe should answer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "platform/memory.h"

#if defined(__SANITIZE_ADDRESS__)
#define LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
// The nested condition keeps __has_feature(...) away from preprocessors that do not know it.
#define LEAK_CHECKER 1
#endif
#endif
#ifdef LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

using namespace Tarnwick;

namespace {

std::string first_line(const char* file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Skips the rest of each line, such as a unit, after the value. A missing key or unreadable file
// gives 0.
long meminfo_value(const std::string& key) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  long value;
  while (in >> name >> value) {
    if (name == key + ":")
      return value;
    in.ignore(256, '\n');
  }
  return 0;
}

}  // namespace

TEST(LargePageMemoryTest, BlocksAreAlignedZeroedAndWritable) {
  for (std::size_t size : {std::size_t(1), std::size_t(4096 + 64), (std::size_t(2) << 20) + 1,
                           std::size_t(48) << 20}) {
    auto* mem = static_cast<unsigned char*>(aligned_alloc_large(size));
    ASSERT_NE(mem, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(mem) % 64, 0u);
    EXPECT_EQ(mem[0], 0);
    EXPECT_EQ(mem[size - 1], 0);
    // Writes up to the last requested byte, so a block that is too short can fault here.
    std::memset(mem, 0xA5, size);
    aligned_free_large(mem);
  }
  aligned_free_large(nullptr);

  struct alignas(64) Block {
    int values[1000];
  };
  auto block = make_unique_large_page<Block>();
  EXPECT_EQ(block->values[999], 0);
  auto heap = make_unique_aligned<Block>();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(heap.get()) % 64, 0u);
  EXPECT_EQ(heap->values[500], 0);
}

TEST(LargePageMemoryTest, ProbeMatchesWhatTheSystemOffers) {
  bool probe = has_large_pages();
  EXPECT_EQ(probe, has_large_pages());
  std::string thp = first_line("/sys/kernel/mm/transparent_hugepage/enabled");
  // Free huge pages require a yes; without them, absent or disabled transparent pages require a
  // no. In between, either answer passes.
  if (meminfo_value("HugePages_Free") > 0) {
    EXPECT_TRUE(probe);
  } else if (thp.empty() || thp.find("[never]") != std::string::npos) {
    EXPECT_FALSE(probe);
  }
}

TEST(LargePageMemoryDeathTest, FailuresPrintTheirMessageAndExit) {
  // 2^62 bytes is more than the address space can map. EXPECT_EXIT runs the call in a child
  // process, so the test itself survives.
  EXPECT_EXIT(aligned_alloc_large_or_exit(std::size_t(1) << 62), testing::ExitedWithCode(1),
              "^Failed to allocate 4611686018427387904 bytes\\.\n$");
  // An address the allocator did not hand out; 0x16 is 22, EINVAL on Linux.
  static int not_ours;
  EXPECT_EXIT(aligned_free_large(&not_ours), testing::ExitedWithCode(1),
              "^Failed to free large page memory\\. Error code: 0x16\n$");
}

#ifdef LEAK_CHECKER
namespace {
// Heap memory reachable only through an object in a large-page block.
struct HeapOwner {
  std::unique_ptr<std::uint64_t[]> owned{new std::uint64_t[4096]};
};

__attribute__((noinline)) Tarnwick::LargePagePtr<HeapOwner> make_owner() {
  return Tarnwick::make_unique_large_page<HeapOwner>();
}
}  // namespace

// The leak checker scans only the heap, stacks and globals unless told of
// the mapped blocks: what a live search worker owned was reported leaked.
TEST(LargePageMemoryTest, WhatALiveBlockOwnsIsNoLeak) {
  Tarnwick::LargePagePtr<HeapOwner> owner = make_owner();
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  owner.reset();
  // Destroying the block must also run HeapOwner's destructor, or the array would now be
  // unreachable and reported.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
}
#endif
