#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VELMORA_LEAK_CHECKER 1
#endif
#endif
#ifdef VELMORA_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace Tarnwick {

namespace {

constexpr std::size_t LARGE_PAGE_SIZE = std::size_t(2) << 20;

// For example, 5000 bytes in units of 4096 become 8192.
std::size_t round_up(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }

// munmap needs the length of every mapping handed out, so remember them.
struct MappingRegistry {
  std::mutex mutex;
  std::unordered_map<void*, std::size_t> lengths;
};

MappingRegistry& registry() {
  static MappingRegistry reg;
  return reg;
}

// The leak checker of the sanitizer builds looks for pointers only in the
// heap, stacks and globals, so whatever an object in a mapped block owns (a
// search worker's evaluation stacks, say) looked leaked while the object
// lived; it is told to scan the blocks too.
void remember(void* mem, std::size_t length) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  registry().lengths[mem] = length;
#ifdef VELMORA_LEAK_CHECKER
  __lsan_register_root_region(mem, length);
#endif
}

// With the registry lock held.
void forget(void* mem, [[maybe_unused]] std::size_t length) {
#ifdef VELMORA_LEAK_CHECKER
  __lsan_unregister_root_region(mem, length);
#endif
  registry().lengths.erase(mem);
}

// Explicitly reserved huge pages; fails at once when none are reserved.
void* map_huge_tlb(std::size_t length) {
  // The 21 asks for pages of 2^21 bytes, whatever the system's default huge page size is. The
  // length must be a multiple of that, as munmap requires it for such mappings.
  void* mem = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB | (21 << MAP_HUGE_SHIFT), -1, 0);
  return mem == MAP_FAILED ? nullptr : mem;
}

// A 2 MiB-aligned ordinary mapping with the transparent-huge-page hint.
void* map_aligned_transparent(std::size_t length) {
  // The extra 2 MiB guarantee an aligned start with length bytes after it. If a 4 MiB request is
  // mapped at 5 MiB, the block begins at 6 MiB, and 1 MiB is cut off at each end.
  std::size_t span = length + LARGE_PAGE_SIZE;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED)
    return nullptr;
  auto base = reinterpret_cast<std::uintptr_t>(raw);
  std::uintptr_t aligned = round_up(base, LARGE_PAGE_SIZE);
  if (aligned > base)
    munmap(raw, aligned - base);
  std::size_t tail = base + span - (aligned + length);
  if (tail)
    munmap(reinterpret_cast<void*>(aligned + length), tail);
  void* mem = reinterpret_cast<void*>(aligned);
  // The result is ignored because the mapping is usable without huge pages.
  madvise(mem, length, MADV_HUGEPAGE);
  return mem;
}

void* map_ordinary(std::size_t length) {
  void* mem = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mem == MAP_FAILED ? nullptr : mem;
}

// Size in kB of transparent huge pages backing the mapping that holds mem.
std::size_t anon_huge_kb(const void* mem) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool in_mapping = false;
  auto addr = reinterpret_cast<std::uintptr_t>(mem);
  while (std::getline(smaps, line)) {
    std::size_t dash = line.find('-');
    std::size_t space = line.find(' ');
    // In a header the first colon comes after the first space, in the device field; an attribute
    // line has its colon before any space.
    if (dash != std::string::npos && space != std::string::npos && dash < space
        && line.find(':') > space) {
      // A mapping header: "start-end perms offset ..."
      std::uintptr_t start = std::strtoull(line.substr(0, dash).c_str(), nullptr, 16);
      std::uintptr_t end = std::strtoull(line.substr(dash + 1, space - dash - 1).c_str(), nullptr, 16);
      in_mapping = start <= addr && addr < end;
      continue;
    }
    if (in_mapping && line.rfind("AnonHugePages:", 0) == 0) {
      std::istringstream fields(line.substr(14));
      std::size_t kb = 0;
      fields >> kb;
      return kb;
    }
  }
  return 0;
}

// One 2 MiB transparent-huge-page candidate between inaccessible guards, so
// that the kernel cannot merge it with a neighbouring mapping; touches it
// and reports whether a huge page backs it.
bool transparent_huge_page_granted() {
  std::size_t span = 3 * LARGE_PAGE_SIZE;
  void* raw = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED)
    return false;
  auto base = reinterpret_cast<std::uintptr_t>(raw);
  // Adding 1 forces the candidate strictly above base, so a guard remains in front even when base
  // is already aligned. It ends at most 4 MiB after base, which leaves at least 2 MiB behind it.
  void* want = reinterpret_cast<void*>(round_up(base + 1, LARGE_PAGE_SIZE));
  bool granted = false;
  // MAP_FIXED replaces part of the reservation made above, so no foreign mapping is hit.
  void* mem = mmap(want, LARGE_PAGE_SIZE, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (mem != MAP_FAILED && madvise(mem, LARGE_PAGE_SIZE, MADV_HUGEPAGE) == 0) {
    *static_cast<volatile char*>(mem) = 1;
    granted = anon_huge_kb(mem) * 1024 >= LARGE_PAGE_SIZE;
  }
  munmap(raw, span);
  return granted;
}

}  // namespace

void* aligned_alloc_large(std::size_t size) {
  if (size == 0)
    size = 1;
  std::size_t huge_length = round_up(size, LARGE_PAGE_SIZE);
  if (void* mem = map_huge_tlb(huge_length)) {
    remember(mem, huge_length);
    return mem;
  }
  // Smaller blocks cannot fill a huge page and go straight to ordinary pages, as does a larger one
  // whose aligned mapping failed.
  if (size >= LARGE_PAGE_SIZE) {
    if (void* mem = map_aligned_transparent(huge_length)) {
      remember(mem, huge_length);
      return mem;
    }
  }
  std::size_t length = round_up(size, std::size_t(sysconf(_SC_PAGESIZE)));
  if (void* mem = map_ordinary(length)) {
    remember(mem, length);
    return mem;
  }
  return nullptr;
}

void aligned_free_large(void* mem) {
  if (!mem)
    return;
  std::size_t length = 0;
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto it = registry().lengths.find(mem);
    if (it != registry().lengths.end()) {
      length = it->second;
      forget(mem, length);
    }
  }
  int error = length == 0 ? EINVAL : (munmap(mem, length) == 0 ? 0 : errno);
  if (error) {
    std::cerr << "Failed to free large page memory. Error code: 0x" << std::hex << error
              << std::dec << std::endl;
    std::exit(EXIT_FAILURE);
  }
}

bool has_large_pages() {
  if (void* mem = map_huge_tlb(LARGE_PAGE_SIZE)) {
    munmap(mem, LARGE_PAGE_SIZE);
    return true;
  }
  // Transparent huge pages are only a hint: ask the kernel whether a huge
  // page really arrived.
  return transparent_huge_page_granted();
}

void* aligned_alloc_large_or_exit(std::size_t size) {
  void* mem = aligned_alloc_large(size);
  if (!mem) {
    std::cerr << "Failed to allocate " << size << " bytes." << std::endl;
    std::exit(EXIT_FAILURE);
  }
  return mem;
}

std::uint64_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
  // sysconf reports failure as -1, which becomes 0 here.
  return pages > 0 && page_size > 0 ? std::uint64_t(pages) * std::uint64_t(page_size) : 0;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  void* mem = nullptr;
  // posix_memalign rejects alignments below the pointer size, so 4 is raised to 8; larger ones
  // must be powers of two.
  if (posix_memalign(&mem, alignment < sizeof(void*) ? sizeof(void*) : alignment,
                     size ? size : 1) != 0)
    return nullptr;
  return mem;
}

void aligned_free(void* mem) { std::free(mem); }

}  // namespace Tarnwick
