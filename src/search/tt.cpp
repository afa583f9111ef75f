/*
 * Stores search results in buckets of three slots that threads share without locks. probe compares
 * all three key lanes in one word and returns a decoded copy plus a handle to the matching or most
 * replaceable slot; save later writes through that handle and decides whether the old entry gives
 * way. Both weigh age against the current generation. Resizing allocates first and then clears,
 * split over the threads.
 */
#include "search/tt.h"

#include "platform/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <numeric>

namespace Tarnwick {

namespace {

constexpr std::uint64_t LANE_MASK = 0x1FFFFF;
constexpr std::uint64_t LANE_ONES = 0x40000200001ULL;         // 1 in every lane
constexpr std::uint64_t LANE_TOP_BITS = 0x4000020000100000ULL;  // bit 20 of every lane

// The mask wraps the difference and drops the bound and PV bits, which are multiples of 32:
// generation 1 against 30 gives age 3.
int age_of(std::uint8_t generation, std::uint8_t gen_bound8) { return (generation - gen_bound8) & 31; }

}  // namespace

// The slot may have changed since the probe, so the key is compared again here, before anything is
// overwritten.
void EntryRef::save(Key key, Value value, bool is_pv, Bound bound, Depth depth, Move move, Value eval,
                    std::uint8_t generation) const {
  HashEntry& e = bucket->slot[slot];
  const int shift = 21 * slot;
  const std::uint64_t key21 = key & LANE_MASK;
  const bool differs = key21 != ((bucket->key_word >> shift) & LANE_MASK);

  // A save without a move keeps the move already known for the same position.
  if (move != MOVE_NONE || differs) e.move = move.raw();

  // A non-PV save at depth 10 replaces a same-age entry of the same position up to stored depth 13
  // (13 > 16 - 4). Other positions, older entries and exact bounds are replaced regardless of
  // depth.
  if (bound == BOUND_EXACT || differs || depth + TT_DEPTH_OFFSET + 2 * int(is_pv) > int(e.depth8) - 4 ||
      age_of(generation, e.gen_bound8) != 0) {
    // Clears and refills this slot's lane only; the other two keys in the word must survive.
    bucket->key_word = (bucket->key_word & ~(LANE_MASK << shift)) | (key21 << shift);
    e.depth8 = std::uint8_t(depth + TT_DEPTH_OFFSET);
    e.gen_bound8 = std::uint8_t(generation | bound << 5 | int(is_pv) << 7);
    e.value = std::int16_t(value);
    e.eval = std::int16_t(eval);
  } else if (e.depth8 > 7 && Bound((e.gen_bound8 >> 5) & 3) != BOUND_EXACT) {
    // A deep inexact decisive score that was not refreshed loses some trust.
    const int magnitude = std::abs(int(e.value));
    if (magnitude > SCORE_TB_BOUND - 1 && magnitude <= SCORE_MATE) e.depth8 = std::uint8_t(e.depth8 - 1);
  }
}

void EntryRef::lower_depth() const {
  HashEntry& e = bucket->slot[slot];
  // Stops at 0, which marks the slot empty, instead of wrapping to 255.
  e.depth8 = std::uint8_t(std::max(int(e.depth8) - 1, 0));
}

TranspositionTable::~TranspositionTable() { aligned_free_large(table); }

std::tuple<bool, ProbeResult, EntryRef> TranspositionTable::probe(Key key) const {
  HashBucket* const bucket = bucket_of(key);
  // Copies the low key bits into every lane, so a matching lane becomes 0.
  const std::uint64_t x = bucket->key_word ^ ((key & LANE_MASK) * LANE_ONES);
  // Subtracting 1 from a zero lane sets its top bit. The borrow can falsely flag a higher lane,
  // but the lowest flag is a true match.
  const std::uint64_t match = (x - LANE_ONES) & ~x & LANE_TOP_BITS;

  if (match) {
    // Flags sit at bits 20, 41 and 62; dividing by 16 and subtracting 1 gives slots 0, 1 and 2.
    const int slot = __builtin_ctzll(match) / 16 - 1;
    const HashEntry e = bucket->slot[slot];
    ProbeResult r{Move(e.move),
                  Value(e.value),
                  Value(e.eval),
                  Depth(int(e.depth8) - TT_DEPTH_OFFSET),
                  Bound((e.gen_bound8 >> 5) & 3),
                  bool(e.gen_bound8 >> 7)};
    // A zeroed lane matches a key whose low bits are 0, so depth8 decides whether this is a hit;
    // the handle is usable either way.
    return {e.depth8 != 0, r, EntryRef{bucket, slot}};
  }

  // No lane matches: pick the shallowest, oldest slot for replacement.
  auto worth = [&](int i) {
    // Each generation of age costs 8 depth units: depth8 20 at age 2 is worth 4, less than a fresh
    // 5.
    return int(bucket->slot[i].depth8) - 8 * age_of(generation8, bucket->slot[i].gen_bound8);
  };
  int slot = worth(1) < worth(0) ? 1 : 0;
  if (worth(2) < std::min(worth(0), worth(1))) slot = 2;

  ProbeResult miss{MOVE_NONE, SCORE_NONE, SCORE_NONE, -TT_DEPTH_OFFSET, BOUND_NONE, false};
  return {false, miss, EntryRef{bucket, slot}};
}

// Needs at least 1000 buckets; their 3000 slots divided by 3 give the per-mille figure.
int TranspositionTable::hashfull(int max_age) const {
  int count = 0;
  for (int i = 0; i < 1000; ++i)
    for (const HashEntry& e : table[i].slot)
      count += e.depth8 != 0 && age_of(generation8, e.gen_bound8) <= max_age;
  return count / 3;
}

// Frees the old table first, so both need not fit in memory at once. Existing handles become
// invalid, and the new table must be cleared before use.
void TranspositionTable::reallocate(std::size_t size_mb) {
  aligned_free_large(table);
  table = nullptr;
  // The whole table is zero-filled next. A kernel that overcommits grants a
  // block larger than the machine's memory, and the process is then killed
  // while filling it, without a word to the GUI: such a size is refused here.
  const std::uint64_t memory_mb = physical_memory_bytes() / 1048576;
  // A reported memory size of 0 disables this check.
  const bool past_memory = memory_mb && size_mb > memory_mb;
  bucket_count_ = std::uint64_t(size_mb) * 1048576 / sizeof(HashBucket);
  if (!past_memory) table = static_cast<HashBucket*>(aligned_alloc_large(size_mb * 1048576));
  if (!table) {
    std::cerr << "Failed to allocate " << size_mb << "MB for transposition table";
    if (past_memory) std::cerr << ": the machine has " << memory_mb << "MB of memory";
    std::cerr << "." << std::endl;
    std::exit(1);
  }
}

void TranspositionTable::zero_buckets(std::uint64_t begin, std::uint64_t end) {
  std::memset(static_cast<void*>(table + begin), 0, (end - begin) * sizeof(HashBucket));
}

std::vector<TranspositionTable::ClearChunk> TranspositionTable::clear_plan(
    std::uint64_t bucket_count, std::size_t thread_count, const std::vector<std::size_t>& thread_nodes) {
  std::vector<std::size_t> order(thread_count);
  std::iota(order.begin(), order.end(), std::size_t(0));
  // Consecutive chunks go to threads of the same NUMA node.
  if (thread_nodes.size() == thread_count)
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return thread_nodes[a] < thread_nodes[b]; });

  std::vector<ClearChunk> plan;
  // The last chunk takes the remainder: 10 buckets on 3 threads give [0, 3), [3, 6) and [6, 10).
  const std::uint64_t stride = thread_count ? bucket_count / thread_count : 0;
  for (std::size_t i = 0; i < thread_count; ++i) {
    const std::uint64_t begin = i * stride;
    const std::uint64_t end = i + 1 == thread_count ? bucket_count : begin + stride;
    plan.push_back({order[i], begin, end});
  }
  return plan;
}

void TranspositionTable::clear(std::size_t thread_count, const std::vector<std::size_t>& thread_nodes,
                               const JobStarter& run_on, const std::function<void()>& wait_all) {
  generation8 = 0;
  if (thread_count == 0) {
    zero_buckets(0, bucket_count_);
    return;
  }
  // The chunk is captured by value because the job may outlive this loop step.
  for (const ClearChunk& c : clear_plan(bucket_count_, thread_count, thread_nodes))
    run_on(c.thread, [this, c] { zero_buckets(c.begin, c.end); });
  wait_all();
}

void TranspositionTable::resize(std::size_t size_mb, std::size_t thread_count,
                                const std::vector<std::size_t>& thread_nodes, const JobStarter& run_on,
                                const std::function<void()>& wait_all) {
  reallocate(size_mb);
  clear(thread_count, thread_nodes, run_on, wait_all);
}

}  // namespace Tarnwick
