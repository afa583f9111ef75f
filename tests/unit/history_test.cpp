#include "search/history.h"

#include <gtest/gtest.h>

#include <memory>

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

TEST(WorkerHistories, ClearFillsOwnTablesAndItsSliceOfTheNodeTables) {
  NodeSharedHistories shared(3);
  std::vector<std::unique_ptr<WorkerHistories>> workers;
  for (std::size_t i = 0; i < 3; ++i) {
    workers.push_back(std::make_unique<WorkerHistories>());
    workers.back()->attach(&shared, i, 3);
  }
  // Only the middle worker clears: its slice and nothing else of the node tables.
  workers[1]->clear_histories();
  const std::size_t c_lo = 262144 / 3, c_hi = 2 * 262144 / 3;
  EXPECT_EQ(shared.correction[c_lo - 1].entry[1][3], 0);
  EXPECT_EQ(shared.correction[c_lo].entry[0][0], -5);
  EXPECT_EQ(shared.correction[c_hi - 1].entry[1][3], -5);
  EXPECT_EQ(shared.correction[c_hi].entry[0][0], 0);
  const std::size_t p_lo = 32768 / 3, p_hi = 2 * 32768 / 3;
  EXPECT_EQ(shared.pawn[p_lo - 1][15][63], 0);
  EXPECT_EQ(shared.pawn[p_lo][0][0], -1338);
  EXPECT_EQ(shared.pawn[p_hi - 1][15][63], -1338);
  EXPECT_EQ(shared.pawn[p_hi][0][0], 0);
  EXPECT_EQ((*shared.continuation)[1][1][15][63][15][63], 0);  // only worker 0 fills it

  const WorkerHistories& w = *workers[1];
  EXPECT_EQ(w.quiet[1][65535], -5);
  EXPECT_EQ(w.capture[15][63][7], -742);
  EXPECT_EQ(w.cont_correction[15][63][15][63], 5);
  EXPECT_EQ(w.tt_move_history, 0);

  workers[2]->clear_histories();  // the last worker runs to the end of each table
  EXPECT_EQ(shared.correction[262143].entry[1][3], -5);
  EXPECT_EQ(shared.pawn[32767][15][63], -1338);
  workers[0]->clear_histories();
  EXPECT_EQ(shared.correction[0].entry[0][0], -5);
  EXPECT_EQ((*shared.continuation)[0][0][0][0][0][0], -586);
  EXPECT_EQ((*shared.continuation)[1][1][15][63][15][63], -586);
}

TEST(WorkerHistories, RescaleAtSearchStart) {
  NodeSharedHistories shared(1);
  auto w = std::make_unique<WorkerHistories>();
  w->attach(&shared, 0, 1);
  w->clear_histories();
  w->quiet[0][100] = 1000;   // 1000 * 729 / 1024 = 711.9 -> 711
  w->quiet[1][200] = -1000;  // -711.9 -> -711 (toward zero)
  w->quiet[1][300] = 1;
  w->early_ply[4][5] = 3000;
  w->rescale_at_search_start();
  EXPECT_EQ(w->quiet[0][100], 711);
  EXPECT_EQ(w->quiet[1][200], -711);
  EXPECT_EQ(w->quiet[1][300], 0);
  EXPECT_EQ(w->quiet[0][0], -3);  // -5 * 729 / 1024 = -3.56
  EXPECT_EQ(w->early_ply[4][5], 102);
  EXPECT_EQ(w->early_ply[0][0], 102);
}
