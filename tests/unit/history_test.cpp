#include "search/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace Tarnwick;

TEST(HistoryGravity, UpdateRuleClampsAndFades) {
  struct Case {
    int entry, bonus, bound, expected;
  } cases[] = {
      {0, 100, 7183, 100},
      {1000, 100, 7183, 1087},
      {-1000, 100, 7183, -887},  // the fade truncates toward zero
      {1000, -100, 7183, 887},
      {0, 50000, 8192, 8192},                               // bonus clamped to the bound
      {8192, 50000, 8192, 8192},                            // saturates at the bound
      {-30000, -40000, 30000, -30000},
      {5, 0, 1024, 5},
  };
  for (auto c : cases) {
    HistoryEntry e = HistoryEntry(c.entry);
    gravity_update(e, c.bonus, c.bound);
    EXPECT_EQ(e, c.expected) << c.entry << " " << c.bonus;
  }
}

TEST(NodeSharedHistories, SizesFollowThreadCount) {
  for (auto [threads, factor] : {std::pair{1, 1}, {2, 2}, {3, 4}, {5, 8}, {8, 8}, {9, 16}})
    EXPECT_EQ(NodeSharedHistories::size_factor(threads), std::size_t(factor)) << threads;
  NodeSharedHistories h(3);
  EXPECT_EQ(h.correction_count, 262144u);
  EXPECT_EQ(h.pawn_count, 32768u);
  EXPECT_EQ(h.correction_mask, 262143u);
  EXPECT_EQ(h.pawn_mask, 32767u);
  // The row count sits in the 8 bytes in front of each table.
  EXPECT_EQ(reinterpret_cast<const std::uint64_t*>(h.correction)[-1], 262144u);
  EXPECT_EQ(reinterpret_cast<const std::uint64_t*>(h.pawn)[-1], 32768u);
  EXPECT_EQ(&h.correction_row(0x1234567ULL), &h.correction[0x1234567ULL & 262143]);
}

namespace {

// Every entry of a table (any shape of HistoryEntry arrays) as one span.
template <typename Table>
std::pair<HistoryEntry*, std::size_t> entries_of(Table& table) {
  static_assert(sizeof(Table) % sizeof(HistoryEntry) == 0);
  return {reinterpret_cast<HistoryEntry*>(&table), sizeof(Table) / sizeof(HistoryEntry)};
}

// The one value all entries share, or nothing when they differ.
std::optional<int> uniform_value(const HistoryEntry* first, std::size_t count) {
  for (std::size_t i = 1; i < count; ++i)
    if (first[i] != first[0]) return std::nullopt;
  return first[0];
}

}  // namespace

// A new game fills every table with one value inside its bound. The node
// tables are filled in slices, one per thread of the node (the last thread
// takes the rest); the continuation table by the first thread alone.
TEST(WorkerHistories, ClearFillsOwnTablesAndItsSliceOfTheNodeTables) {
  constexpr std::size_t THREADS = 3;
  NodeSharedHistories shared(THREADS);
  // Nothing written yet: a value no fill uses (outside every bound).
  constexpr HistoryEntry UNWRITTEN = -32768;
  HistoryEntry* const corr = reinterpret_cast<HistoryEntry*>(shared.correction);
  HistoryEntry* const pawn = &shared.pawn[0][0][0];
  const std::size_t corr_row = sizeof(CorrectionRow) / sizeof(HistoryEntry), pawn_row = PIECE_NB * SQUARE_NB;
  std::fill_n(corr, shared.correction_count * corr_row, UNWRITTEN);
  std::fill_n(pawn, shared.pawn_count * pawn_row, UNWRITTEN);
  auto [cont, cont_count] = entries_of(*shared.continuation);
  std::fill_n(cont, cont_count, UNWRITTEN);

  std::vector<std::unique_ptr<WorkerHistories>> workers;
  for (std::size_t i = 0; i < THREADS; ++i) {
    workers.push_back(std::make_unique<WorkerHistories>());
    workers.back()->attach(&shared, i, THREADS);
  }
  // The middle worker first: its slice and nothing else of the node tables.
  workers[1]->clear_histories();
  const std::size_t c_lo = shared.correction_count / 3, c_hi = 2 * shared.correction_count / 3;
  const std::size_t p_lo = shared.pawn_count / 3, p_hi = 2 * shared.pawn_count / 3;
  EXPECT_EQ(corr[c_lo * corr_row - 1], UNWRITTEN);
  EXPECT_EQ(corr[c_hi * corr_row], UNWRITTEN);
  EXPECT_EQ(pawn[p_lo * pawn_row - 1], UNWRITTEN);
  EXPECT_EQ(pawn[p_hi * pawn_row], UNWRITTEN);
  const std::optional<int> corr_fill = uniform_value(corr + c_lo * corr_row, (c_hi - c_lo) * corr_row);
  const std::optional<int> pawn_fill = uniform_value(pawn + p_lo * pawn_row, (p_hi - p_lo) * pawn_row);
  ASSERT_TRUE(corr_fill && pawn_fill);
  EXPECT_LE(std::abs(*corr_fill), CORRECTION_HISTORY_BOUND);
  EXPECT_LE(std::abs(*pawn_fill), PAWN_HISTORY_BOUND);
  EXPECT_EQ(uniform_value(cont, cont_count), UNWRITTEN);  // only worker 0 fills it

  // The worker's own tables.
  WorkerHistories& w = *workers[1];
  const struct {
    std::pair<HistoryEntry*, std::size_t> table;
    int bound;
  } own[] = {{entries_of(w.quiet), QUIET_HISTORY_BOUND},
             {entries_of(w.early_ply), QUIET_HISTORY_BOUND},
             {entries_of(w.capture), CAPTURE_HISTORY_BOUND},
             {entries_of(w.cont_correction), CORRECTION_HISTORY_BOUND},
             {{&w.tt_move_history, 1}, TT_MOVE_HISTORY_BOUND}};
  for (const auto& t : own) {
    const std::optional<int> fill = uniform_value(t.table.first, t.table.second);
    ASSERT_TRUE(fill) << "bound " << t.bound;
    EXPECT_LE(std::abs(*fill), t.bound);
  }

  // Then the others: every node table is filled, each with one value.
  workers[2]->clear_histories();
  workers[0]->clear_histories();
  EXPECT_EQ(uniform_value(corr, shared.correction_count * corr_row), corr_fill);
  EXPECT_EQ(uniform_value(pawn, shared.pawn_count * pawn_row), pawn_fill);
  const std::optional<int> cont_fill = uniform_value(cont, cont_count);
  ASSERT_TRUE(cont_fill);
  EXPECT_LE(std::abs(*cont_fill), CONTINUATION_HISTORY_BOUND);
}

// Each search starts with the quiet history faded toward zero (order and
// signs kept) and the early-ply history refilled with one value.
TEST(WorkerHistories, RescaleAtSearchStart) {
  NodeSharedHistories shared(1);
  auto w = std::make_unique<WorkerHistories>();
  w->attach(&shared, 0, 1);
  w->clear_histories();
  const int values[] = {-QUIET_HISTORY_BOUND, -1000, -1, 0, 1, 999, 1000, QUIET_HISTORY_BOUND};
  for (int i = 0; i < 8; ++i) w->quiet[i % 2][100 + i] = HistoryEntry(values[i]);
  w->early_ply[4][5] = 3000;
  w->rescale_at_search_start();
  for (int i = 0; i < 8; ++i) {
    const int faded = w->quiet[i % 2][100 + i];
    SCOPED_TRACE(values[i]);
    if (values[i] >= 0) {
      EXPECT_GE(faded, 0);
      EXPECT_LE(faded, values[i]);
    } else {
      EXPECT_LE(faded, 0);
      EXPECT_GE(faded, values[i]);
    }
    if (i > 0) {
      EXPECT_GE(faded, w->quiet[(i - 1) % 2][100 + i - 1]);
    }
  }
  // The largest entries really fade.
  EXPECT_LT(w->quiet[1][107], QUIET_HISTORY_BOUND);
  EXPECT_GT(w->quiet[0][100], -QUIET_HISTORY_BOUND);
  auto [early, early_count] = entries_of(w->early_ply);
  const std::optional<int> refill = uniform_value(early, early_count);
  ASSERT_TRUE(refill);
  EXPECT_LE(std::abs(*refill), QUIET_HISTORY_BOUND);
}
