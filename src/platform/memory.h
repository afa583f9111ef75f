// Memory for the engine's big, long-lived blocks.
//
// aligned_alloc_large asks the kernel for 2 MiB pages: explicitly reserved
// huge pages (MAP_HUGETLB) when the system has any, otherwise a 2 MiB-aligned
// mapping marked for transparent huge pages. Anything that fails falls back
// silently to ordinary pages. Blocks are at least 64-byte aligned and
// zero-filled, and must be released with aligned_free_large.
//
// aligned_alloc / aligned_free are the plain 64-byte-aligned heap blocks used
// for working copies of the network and the accumulator stacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

namespace Tarnwick {

// Null when even ordinary pages cannot be had.
void* aligned_alloc_large(std::size_t size);

// Nothing for null. A failing release prints the error code and exits with 1.
void aligned_free_large(void* mem);

// Whether a 2 MiB large-page allocation succeeds right now (the block is
// released at once).
bool has_large_pages();

// Like aligned_alloc_large, but prints "Failed to allocate <size> bytes." on
// standard error and exits with 1 when no memory can be had.
void* aligned_alloc_large_or_exit(std::size_t size);

// The machine's physical memory in bytes; 0 when the system does not say.
std::uint64_t physical_memory_bytes();

// Plain heap block of the given alignment (a power of two); null on failure.
void* aligned_alloc(std::size_t alignment, std::size_t size);
void aligned_free(void* mem);

template<typename T>
struct LargePageDeleter {
  void operator()(T* obj) const {
    if (!obj)
      return;
    obj->~T();
    aligned_free_large(obj);
  }
};

template<typename T>
struct AlignedDeleter {
  void operator()(T* obj) const {
    if (!obj)
      return;
    obj->~T();
    aligned_free(obj);
  }
};

template<typename T>
using LargePagePtr = std::unique_ptr<T, LargePageDeleter<T>>;

template<typename T>
using AlignedPtr = std::unique_ptr<T, AlignedDeleter<T>>;

// Value-initialised object on large pages; exits with the allocation message
// when memory runs out.
template<typename T, typename... Args>
LargePagePtr<T> make_unique_large_page(Args&&... args) {
  static_assert(alignof(T) <= 64, "large-page blocks are 64-byte aligned");
  void* mem = aligned_alloc_large_or_exit(sizeof(T));
  return LargePagePtr<T>(new (mem) T(std::forward<Args>(args)...));
}

// Value-initialised (so zero-filled for plain aggregates) 64-byte-aligned
// heap object; throws std::bad_alloc when memory runs out.
template<typename T, typename... Args>
AlignedPtr<T> make_unique_aligned(Args&&... args) {
  constexpr std::size_t alignment = alignof(T) > 64 ? alignof(T) : 64;
  void* mem = aligned_alloc(alignment, sizeof(T));
  if (!mem)
    throw std::bad_alloc();
  return AlignedPtr<T>(new (mem) T(std::forward<Args>(args)...));
}

}  // namespace Tarnwick
