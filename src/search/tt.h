// The transposition table: one lock-free hash table of search results shared
// by every search thread. Buckets of 32 bytes hold three 8-byte slots and one
// word with the low 21 key bits of each slot, so a probe reads one cache line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <tuple>
#include <vector>

#include "core/types.h"

namespace Tarnwick {

class ThreadPool;

enum Bound : std::uint8_t { BOUND_NONE = 0, BOUND_UPPER = 1, BOUND_LOWER = 2, BOUND_EXACT = 3 };

// Stored depths are offset by this so that 0 can mean "empty slot".
constexpr int TT_DEPTH_OFFSET = 3;

struct HashEntry {
  std::uint8_t depth8;      // depth + 3; 0 = empty
  std::uint8_t gen_bound8;  // bits 0-4 generation, 5-6 bound, 7 PV flag
  std::uint16_t move;
  std::int16_t value;  // search score in table form
  std::int16_t eval;   // raw static evaluation
};
static_assert(sizeof(HashEntry) == 8);

struct alignas(32) HashBucket {
  std::uint64_t key_word;  // three 21-bit key lanes, one per slot; bit 63 stays 0
  HashEntry slot[3];
};
static_assert(sizeof(HashBucket) == 32);

// A copy of one slot, decoded.
struct ProbeResult {
  Move move;
  Value value;
  Value eval;
  Depth depth;
  Bound bound;
  bool is_pv;
};

// The slot a probe chose; the search saves into it later without probing again.
struct EntryRef {
  HashBucket* bucket;
  int slot;

  void save(Key key, Value value, bool is_pv, Bound bound, Depth depth, Move move, Value eval,
            std::uint8_t generation) const;
  void lower_depth() const;
};

// Scores as stored: mate and tablebase scores are made relative to the node.
inline Value value_to_table(Value v, int ply) {
  return v >= SCORE_TB_BOUND ? v + ply : v <= -SCORE_TB_BOUND ? v - ply : v;
}

// Back to root-relative form. A decisive score that cannot be reached before
// the fifty-move rule triggers (rule50 = the node's fifty-move counter) is
// degraded to the largest non-decisive score.
inline Value value_from_table(Value v, int ply, int rule50) {
  if (v == SCORE_NONE) return SCORE_NONE;
  if (v >= SCORE_TB_BOUND) {
    if ((v >= SCORE_MATE_BOUND && SCORE_MATE - v > 100 - rule50) || SCORE_TB_WIN - v > 100 - rule50)
      return SCORE_TB_BOUND - 1;
    return v - ply;
  }
  if (v <= -SCORE_TB_BOUND) {
    if ((v <= -SCORE_MATE_BOUND && SCORE_MATE + v > 100 - rule50) || SCORE_TB_WIN + v > 100 - rule50)
      return -SCORE_TB_BOUND + 1;
    return v + ply;
  }
  return v;
}

class TranspositionTable {
 public:
  TranspositionTable() = default;
  ~TranspositionTable();
  TranspositionTable(const TranspositionTable&) = delete;
  TranspositionTable& operator=(const TranspositionTable&) = delete;

  // Waits for the main search thread, reallocates (size in MiB) and clears.
  void resize(std::size_t size_mb, ThreadPool& pool);
  // Zero-fills the whole table in parallel on the pool's threads.
  void clear(ThreadPool& pool);

  // The same two operations without a thread pool. `run_on(i, job)` must start
  // `job` on search thread i, `wait_all()` must wait until every job is done;
  // `thread_nodes` is the NUMA node of each thread (or empty).
  using JobStarter = std::function<void(std::size_t, std::function<void()>)>;
  void resize(std::size_t size_mb, std::size_t thread_count, const std::vector<std::size_t>& thread_nodes,
              const JobStarter& run_on, const std::function<void()>& wait_all);
  void clear(std::size_t thread_count, const std::vector<std::size_t>& thread_nodes, const JobStarter& run_on,
             const std::function<void()>& wait_all);

  // One chunk of the parallel clear: thread `thread` zero-fills [begin, end).
  struct ClearChunk {
    std::size_t thread;
    std::uint64_t begin, end;
  };
  static std::vector<ClearChunk> clear_plan(std::uint64_t bucket_count, std::size_t thread_count,
                                            const std::vector<std::size_t>& thread_nodes);

  void new_generation() { generation8 = std::uint8_t((generation8 + 1) & 31); }
  std::uint8_t generation() const { return generation8; }

  HashBucket* bucket_of(Key key) const {
    return &table[std::uint64_t((unsigned __int128)key * (unsigned __int128)bucket_count_ >> 64)];
  }
  void prefetch(Key key) const { __builtin_prefetch(bucket_of(key)); }

  // Hit flag, the decoded slot and the slot handle for a later save.
  std::tuple<bool, ProbeResult, EntryRef> probe(Key key) const;

  // Per-mille fill of the first 1000 buckets, counting entries at most max_age
  // generations old.
  int hashfull(int max_age = 0) const;

  std::uint64_t bucket_count() const { return bucket_count_; }

 private:
  void reallocate(std::size_t size_mb);
  void zero_buckets(std::uint64_t begin, std::uint64_t end);

  std::uint64_t bucket_count_ = 0;
  HashBucket* table = nullptr;
  std::uint8_t generation8 = 0;
};

}  // namespace Tarnwick
