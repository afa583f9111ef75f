#include "search/tt.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>
#include <string>
#include <vector>

#include "core/bitboard.h"
#include "core/position.h"
#include "machine_memory.h"

using namespace Tarnwick;

namespace {

// 1 MiB gives 32,768 = 2^15 buckets, so bits 49..63 of a key pick the bucket
// and the low 21 bits are the lane.
Key key_in_bucket(std::uint64_t bucket, std::uint64_t low) { return (Key(bucket) << 49) | low; }

// Runs every job on its own std::thread; stands in for the search threads.
struct ThreadRunner {
  std::vector<std::thread> threads;
  std::vector<std::size_t> used;
  TranspositionTable::JobStarter starter() {
    return [this](std::size_t i, std::function<void()> job) {
      used.push_back(i);
      threads.emplace_back(std::move(job));
    };
  }
  std::function<void()> waiter() {
    return [this] {
      for (auto& t : threads) t.join();
      threads.clear();
    };
  }
};

// A 4 GiB address-space limit, so that a table granted by mistake fails to
// map instead of filling the machine's memory. The sanitizers reserve more
// address space than that at start, so their builds go without.
void cap_address_space_unless_sanitized() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const rlimit limit{rlim_t(4) << 30, rlim_t(4) << 30};
  setrlimit(RLIMIT_AS, &limit);
#endif
}

class TranspositionTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ThreadRunner runner;
    tt.resize(1, 2, {}, runner.starter(), runner.waiter());
  }
  void save(Key key, Value value, bool pv, Bound bound, Depth depth, Move move, Value eval) {
    auto [hit, data, ref] = tt.probe(key);
    ref.save(key, value, pv, bound, depth, move, eval, tt.generation());
  }
  TranspositionTable tt;
};

}  // namespace

TEST_F(TranspositionTableTest, FreshTableMissesAndPicksSlotZero) {
  EXPECT_EQ(tt.bucket_count(), 32768u);
  EXPECT_EQ(tt.hashfull(0), 0);
  for (Key key : {Key(0x1234567890ABCDEFULL), Key(1), key_in_bucket(32767, 77)}) {
    auto [hit, data, ref] = tt.probe(key);
    EXPECT_FALSE(hit);
    EXPECT_EQ(ref.slot, 0);
    EXPECT_EQ(data.move, MOVE_NONE);
    EXPECT_EQ(data.value, SCORE_NONE);
    EXPECT_EQ(data.eval, SCORE_NONE);
    EXPECT_EQ(data.depth, -3);
    EXPECT_EQ(data.bound, BOUND_NONE);
    EXPECT_FALSE(data.is_pv);
  }
}

TEST_F(TranspositionTableTest, EntryPackingRoundTrips) {
  const Key key = 0x9E3779B97F4A7C15ULL;
  const Move move(SQ_E1, SQ_H8);
  save(key, -31000, true, BOUND_LOWER, 17, move, -123);
  auto [hit, data, ref] = tt.probe(key);
  ASSERT_TRUE(hit);
  EXPECT_EQ(data.move, move);
  EXPECT_EQ(data.value, -31000);
  EXPECT_EQ(data.eval, -123);
  EXPECT_EQ(data.depth, 17);
  EXPECT_EQ(data.bound, BOUND_LOWER);
  EXPECT_TRUE(data.is_pv);

  const HashBucket& b = *ref.bucket;
  EXPECT_EQ(b.slot[0].depth8, 20);
  EXPECT_EQ(b.slot[0].gen_bound8, 0 | 2 << 5 | 1 << 7);
  EXPECT_EQ(b.key_word, key & 0x1FFFFF);

  // A static-evaluation-only entry: depth -2, no score, no bound.
  const Key other = key_in_bucket(5, 0x1ABCDE);
  save(other, SCORE_NONE, false, BOUND_NONE, -2, MOVE_NONE, 31506);
  auto [hit2, data2, ref2] = tt.probe(other);
  EXPECT_TRUE(hit2);
  EXPECT_EQ(data2.depth, -2);
  EXPECT_EQ(data2.value, SCORE_NONE);
  EXPECT_EQ(data2.eval, 31506);
}

TEST_F(TranspositionTableTest, LanesSelectSlotsAndMissesPickReplacement) {
  // Three positions in one bucket fill the three slots, each with its own lane.
  const Key k0 = key_in_bucket(9, 0x000001), k1 = key_in_bucket(9, 0x1FFFFF), k2 = key_in_bucket(9, 0x100000);
  save(k0, 10, false, BOUND_EXACT, 9, MOVE_NONE, 0);
  {
    auto [hit, data, ref] = tt.probe(k1);
    EXPECT_FALSE(hit);
    EXPECT_EQ(ref.slot, 1);  // empty slot 1 (depth8 0) is strictly below slot 0
    ref.save(k1, 11, false, BOUND_EXACT, 4, MOVE_NONE, 0, tt.generation());
  }
  {
    auto [hit, data, ref] = tt.probe(k2);
    EXPECT_EQ(ref.slot, 2);
    ref.save(k2, 12, false, BOUND_EXACT, 6, MOVE_NONE, 0, tt.generation());
  }
  for (auto [k, v, s] : {std::tuple{k0, 10, 0}, {k1, 11, 1}, {k2, 12, 2}}) {
    auto [hit, data, ref] = tt.probe(k);
    EXPECT_TRUE(hit);
    EXPECT_EQ(data.value, v);
    EXPECT_EQ(ref.slot, s);
  }
  // Replacement among full slots: shallowest wins (slot 1, depth 4).
  EXPECT_EQ(std::get<2>(tt.probe(key_in_bucket(9, 0x55))).slot, 1);
  // Age costs 8 depth units per generation: after slot 1 is refreshed in a new
  // search the worths are 12 - 8, 7 and 9 - 8, so slot 2 is replaced.
  tt.new_generation();
  save(k1, 11, false, BOUND_EXACT, 4, MOVE_NONE, 0);  // worth 7 now
  EXPECT_EQ(std::get<2>(tt.probe(key_in_bucket(9, 0x55))).slot, 2);
  // Ties keep the earlier slot.
  const Key t0 = key_in_bucket(20, 1), t1 = key_in_bucket(20, 2), t2 = key_in_bucket(20, 3);
  for (Key k : {t0, t1, t2}) save(k, 0, false, BOUND_EXACT, 3, MOVE_NONE, 0);
  EXPECT_EQ(std::get<2>(tt.probe(key_in_bucket(20, 4))).slot, 0);
}

TEST_F(TranspositionTableTest, SaveReplacementRules) {
  const Key key = key_in_bucket(3, 0x0F0F0F);
  const Move m1(SQ_A1, SQ_H8), m2(SQ_B1, SQ_C1 + 16);

  save(key, 50, false, BOUND_LOWER, 10, m1, 7);
  // Same position, same generation, shallower: entry kept; no move keeps m1.
  save(key, 60, false, BOUND_UPPER, 5, MOVE_NONE, 8);
  auto [h1, d1, r1] = tt.probe(key);
  EXPECT_EQ(d1.value, 50);
  EXPECT_EQ(d1.depth, 10);
  EXPECT_EQ(d1.move, m1);
  // ... but a new non-zero move is taken.
  save(key, 60, false, BOUND_UPPER, 5, m2, 8);
  auto [h2, d2, r2] = tt.probe(key);
  EXPECT_EQ(d2.value, 50);
  EXPECT_EQ(d2.move, m2);
  // The depth test: d + 3 + 2 * pv > depth8 - 4. depth8 = 13: d = 7 overwrites,
  // d = 6 does not, d = 5 with the PV flag does.
  save(key, 61, false, BOUND_UPPER, 6, MOVE_NONE, 8);
  EXPECT_EQ(std::get<1>(tt.probe(key)).value, 50);
  save(key, 62, true, BOUND_UPPER, 5, MOVE_NONE, 8);
  EXPECT_EQ(std::get<1>(tt.probe(key)).value, 62);
  // Exact always overwrites, even at a much lower depth.
  save(key, 63, false, BOUND_EXACT, -2, MOVE_NONE, 8);
  EXPECT_EQ(std::get<1>(tt.probe(key)).value, 63);
  EXPECT_EQ(std::get<1>(tt.probe(key)).move, m2);
  // An older generation is always overwritten.
  save(key, 70, false, BOUND_LOWER, 40, MOVE_NONE, 0);
  tt.new_generation();
  save(key, 71, false, BOUND_UPPER, 0, MOVE_NONE, 0);
  EXPECT_EQ(std::get<1>(tt.probe(key)).value, 71);

  // A different position in the same slot is always overwritten, move included.
  const Key other = key_in_bucket(3, 0x0F0F0E);
  auto [hit, data, ref] = tt.probe(key);
  ref.save(other, 80, false, BOUND_UPPER, -2, MOVE_NONE, 1, tt.generation());
  auto [h3, d3, r3] = tt.probe(other);
  EXPECT_TRUE(h3);
  EXPECT_EQ(d3.move, MOVE_NONE);
  EXPECT_EQ(d3.value, 80);
  EXPECT_FALSE(std::get<0>(tt.probe(key)));
}

TEST_F(TranspositionTableTest, RefusedSaveLowersDeepDecisiveInexactEntries) {
  const Key key = key_in_bucket(4, 0x42);
  save(key, 31600, false, BOUND_LOWER, 5, MOVE_NONE, 0);  // depth8 = 8
  save(key, 0, false, BOUND_LOWER, 0, MOVE_NONE, 0);      // refused
  EXPECT_EQ(std::get<1>(tt.probe(key)).depth, 4);         // depth8 7
  save(key, 0, false, BOUND_LOWER, -1, MOVE_NONE, 0);     // refused, depth8 <= 7
  EXPECT_EQ(std::get<1>(tt.probe(key)).depth, 4);
  EXPECT_EQ(std::get<1>(tt.probe(key)).value, 31600);

  // Non-decisive values are not lowered.
  const Key quiet = key_in_bucket(6, 0x43);
  save(quiet, 31506, false, BOUND_LOWER, 5, MOVE_NONE, 0);
  save(quiet, 0, false, BOUND_LOWER, 0, MOVE_NONE, 0);
  EXPECT_EQ(std::get<1>(tt.probe(quiet)).depth, 5);

  // lower_depth on a handle never goes below zero.
  auto [hit, data, ref] = tt.probe(key);
  for (int i = 0; i < 10; ++i) ref.lower_depth();
  EXPECT_EQ(ref.bucket->slot[ref.slot].depth8, 0);
  EXPECT_FALSE(std::get<0>(tt.probe(key)));
}

TEST_F(TranspositionTableTest, HashfullSamplesFirstThousandBucketsByAge) {
  for (std::uint64_t b = 0; b < 300; ++b) save(key_in_bucket(b, 1), 0, false, BOUND_EXACT, 10, MOVE_NONE, 0);
  for (std::uint64_t b = 2000; b < 2100; ++b) save(key_in_bucket(b, 1), 0, false, BOUND_EXACT, 1, MOVE_NONE, 0);
  EXPECT_EQ(tt.hashfull(0), 100);  // 300 of 3000 slots
  tt.new_generation();
  for (std::uint64_t b = 0; b < 150; ++b) save(key_in_bucket(b, 2), 0, false, BOUND_EXACT, 1, MOVE_NONE, 0);
  EXPECT_EQ(tt.hashfull(0), 50);
  EXPECT_EQ(tt.hashfull(1), 150);
  // After 32 searches the 5-bit generation wraps and old entries count again.
  for (int i = 0; i < 31; ++i) tt.new_generation();
  EXPECT_EQ(tt.hashfull(0), 100);
}

TEST(TranspositionTableClear, ChunksFollowThreadsAndNodes) {
  auto plan = TranspositionTable::clear_plan(32768, 3, {});
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].end - plan[0].begin, 10922u);
  EXPECT_EQ(plan[1].end - plan[1].begin, 10922u);
  EXPECT_EQ(plan[2].begin, 21844u);
  EXPECT_EQ(plan[2].end, 32768u);
  // With a node per thread, chunks go to threads sorted (stably) by node.
  plan = TranspositionTable::clear_plan(32768, 4, {1, 0, 1, 0});
  EXPECT_EQ(plan[0].thread, 1u);
  EXPECT_EQ(plan[1].thread, 3u);
  EXPECT_EQ(plan[2].thread, 0u);
  EXPECT_EQ(plan[3].thread, 2u);
  // A node list of the wrong length is ignored.
  plan = TranspositionTable::clear_plan(32768, 2, {1, 0, 0});
  EXPECT_EQ(plan[0].thread, 0u);
}

TEST_F(TranspositionTableTest, ParallelClearEmptiesEverythingAndResetsGeneration) {
  for (std::uint64_t b = 0; b < 32768; b += 7) save(key_in_bucket(b, b + 1), 1, false, BOUND_EXACT, 3, MOVE_NONE, 0);
  tt.new_generation();
  ThreadRunner runner;
  tt.clear(3, {}, runner.starter(), runner.waiter());
  EXPECT_EQ(runner.used, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(tt.generation(), 0);
  for (std::uint64_t b = 0; b < 32768; b += 7) EXPECT_FALSE(std::get<0>(tt.probe(key_in_bucket(b, b + 1))));

  // Resizing gives the new bucket count and an empty table.
  tt.resize(2, 1, {}, runner.starter(), runner.waiter());
  EXPECT_EQ(tt.bucket_count(), 65536u);
  EXPECT_EQ(tt.hashfull(0), 0);
}

TEST(TranspositionTableScores, MateAndTablebaseConversion) {
  struct Case {
    Value v;
    int ply;
    Value to_table;
  } to_cases[] = {{31990, 5, 31995}, {-31990, 5, -31995}, {31507, 3, 31510}, {31506, 3, 31506},
                  {-31507, 3, -31510}, {-31506, 3, -31506}, {0, 7, 0}};
  for (auto c : to_cases) EXPECT_EQ(value_to_table(c.v, c.ply), c.to_table) << c.v;

  struct FromCase {
    Value v;
    int ply, rule50;
    Value expected;
  } from_cases[] = {
      {SCORE_NONE, 5, 0, SCORE_NONE},
      {31990, 5, 90, 31985},   // 10 plies to mate, exactly 10 left: reachable
      {31990, 5, 91, 31506},   // one ply too late
      {-31990, 5, 90, -31985},
      {-31990, 5, 91, -31506},
      {31753, 4, 100, 31749},  // tablebase win at the root of its distance
      {31700, 4, 46, 31696},   // 53 plies needed, 54 left
      {31700, 4, 48, 31506},   // 53 needed, 52 left
      {-31700, 4, 48, -31506},
      {31506, 4, 99, 31506},   // not decisive: unchanged
      {-120, 4, 99, -120},
  };
  for (auto c : from_cases) EXPECT_EQ(value_from_table(c.v, c.ply, c.rule50), c.expected) << c.v << " r" << c.rule50;
}

TEST(TranspositionTableKeys, FiftyMoveCounterGroups) {
  const Key k = 0x0123456789ABCDEFULL;
  const auto table_key = [&](int rule50) { return k ^ fifty_move_key_adjustment(rule50); };
  for (int r = 0; r <= 13; ++r) EXPECT_EQ(table_key(r), k);
  for (int r = 15; r <= 21; ++r) EXPECT_EQ(table_key(r), table_key(14));
  for (int r = 23; r <= 29; ++r) EXPECT_EQ(table_key(r), table_key(22));
  EXPECT_NE(table_key(14), k);
  EXPECT_NE(table_key(22), table_key(14));
  EXPECT_EQ(table_key(14), k ^ 0x14057B7EF767814FULL);
  EXPECT_EQ(table_key(22), k ^ (0x5851F42D4C957F2DULL + 0x14057B7EF767814FULL));
}

// The position's table key, the one every probe uses, is built by that rule.
TEST(TranspositionTableKeys, PositionKeyUsesTheFiftyMoveAdjustment) {
  init_bitboards();
  Position::init();
  for (const int rule50 : {0, 13, 14, 30, 99}) {
    Position pos;
    StateInfo st;
    pos.set_from_fen("8/8/4k3/8/8/3K4/3R4/8 w - - " + std::to_string(rule50) + " 80", false, st);
    EXPECT_EQ(pos.table_key(), pos.key() ^ fifty_move_key_adjustment(rule50)) << rule50;
  }
}

// A size past the machine's memory is refused before anything is allocated,
// whatever the kernel would grant: zero-filling it could only end in an
// out-of-memory kill. The largest size the option allows, and one megabyte
// more than the memory, name the size and the memory.
TEST(TranspositionTableDeathTest, SizePastThePhysicalMemoryEndsTheProgramWithAMessage) {
  const std::uint64_t memory_mb = Tarnwick::Test::machine_memory_mb();
  ASSERT_GT(memory_mb, 0u);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const std::uint64_t size : {memory_mb + 1, std::uint64_t(33554432)}) {
    ThreadRunner runner;
    TranspositionTable big;
    EXPECT_EXIT(
        {
          cap_address_space_unless_sanitized();
          big.resize(size, 1, {}, runner.starter(), runner.waiter());
        },
        ::testing::ExitedWithCode(1),
                "^Failed to allocate " + std::to_string(size) + "MB for transposition table: the machine has " +
                    std::to_string(memory_mb) + "MB of memory.\n$");
  }
}
