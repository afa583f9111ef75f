#include "search/movepick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "test_positions.h"
#include "zeroed_histories_fixture.h"

using namespace Tarnwick;

namespace {

class MoveSelectorTest : public ZeroedHistoriesTest {
 protected:
  void SetUp() override {
    ZeroedHistoriesTest::SetUp();
    std::memset(cont_tables, 0, sizeof(cont_tables));
    for (int i = 0; i < 6; ++i) cont[i] = &cont_tables[i];
  }

  std::vector<std::string> drain(MoveSelector& ms) const {
    std::vector<std::string> out;
    for (Move m; (m = ms.next_move()) != MOVE_NONE;) out.push_back(square_name(m.from_sq()) + square_name(m.to_sq()));
    return out;
  }

  std::vector<std::string> main_order(Move tt, Depth depth, int ply = 6) {
    MoveSelector ms(pos, tt, depth, &hist->quiet, &hist->early_ply, &hist->capture, cont, shared.get(), ply);
    return drain(ms);
  }

  HistoryEntry& quiet(const std::string& m) { return hist->quiet[pos.side_to_move()][mv(m).raw()]; }

  PieceToHistory cont_tables[6];
  const PieceToHistory* cont[6];
};

using Order = std::vector<std::string>;

}  // namespace

// Quiet scores only from the quiet history here; the sort limit is -3560 x depth
// and quiets scoring below -13999 wait until the bad captures are done.
TEST_F(MoveSelectorTest, QuietsArePartiallySortedAndSplitAtTheGoodThreshold) {
  set("7k/8/8/8/8/8/8/KN6 w - - 0 1");  // quiets in generation order: b1d2 b1a3 b1c3 a1a2 a1b2
  struct Case {
    Depth depth;
    int d2, a3, c3;  // quiet history; scores are twice these
    int a3_cont;     // continuation entry added once
    Order expected;
  } cases[] = {
      // Depth 1: d2 (-5000) and c3 (-4000) stay below the limit, unsorted; a3 = -14000 is bad.
      {1, -2500, -7000, -2000, 0, {"a1b2", "a1a2", "b1d2", "b1c3", "b1a3"}},
      // Depth 2 (limit -7120) sorts d2 and c3; a3 = -13999 is still good.
      {2, -2500, -7000, -2000, 1, {"a1b2", "a1a2", "b1c3", "b1d2", "b1a3"}},
  };
  for (const Case& c : cases) {
    quiet("b1d2") = HistoryEntry(c.d2);
    quiet("b1a3") = HistoryEntry(c.a3);
    quiet("b1c3") = HistoryEntry(c.c3);
    quiet("a1a2") = 50;
    quiet("a1b2") = 100;
    cont_tables[0][W_KNIGHT][make_square(FILE_A, RANK_3)] = HistoryEntry(c.a3_cont);
    EXPECT_EQ(main_order(MOVE_NONE, c.depth), c.expected) << "depth " << c.depth;
  }
}

// Knights moving onto squares attacked by enemy pawns lose 20 x 781; bad
// captures come after the good quiets and before the bad quiets.
TEST_F(MoveSelectorTest, BadCapturesAndThreatenedQuietsGoLast) {
  set("7k/8/8/8/1p6/2p5/8/KN6 w - - 0 1");  // Nxc3 loses the knight to b4xc3
  quiet("b1d2") = 810;                      // 1620 - 15620 = -14000: bad
  EXPECT_EQ(main_order(MOVE_NONE, 1), (Order{"a1a2", "b1c3", "b1d2", "b1a3"}));

  cont_tables[0][W_KNIGHT][make_square(FILE_D, RANK_2)] = 1;  // -13999: good
  EXPECT_EQ(main_order(MOVE_NONE, 1), (Order{"a1a2", "b1d2", "b1c3", "b1a3"}));

  // The table move comes first and is never repeated.
  EXPECT_EQ(main_order(mv("b1a3"), 1), (Order{"b1a3", "a1a2", "b1d2", "b1c3"}));
  EXPECT_EQ(main_order(mv("b1c3"), 1), (Order{"b1c3", "a1a2", "b1d2", "b1a3"}));

  // A word that is not a legal move here is never offered.
  EXPECT_EQ(main_order(Move(SQ_H1, SQ_H8), 1), (Order{"a1a2", "b1d2", "b1c3", "b1a3"}));
  EXPECT_EQ(main_order(MOVE_NULL, 1), (Order{"a1a2", "b1d2", "b1c3", "b1a3"}));

  // Skipping quiets during the good captures: no quiet is generated at all.
  MoveSelector ms(pos, mv("a1a2"), 1, &hist->quiet, &hist->early_ply, &hist->capture, cont, shared.get(), 6);
  EXPECT_EQ(ms.next_move(), mv("a1a2"));
  ms.skip_quiets();
  EXPECT_EQ(drain(ms), (Order{"b1c3"}));

  // Depth 0: table move and captures only.
  EXPECT_EQ(main_order(mv("b1d2"), 0), (Order{"b1d2", "b1c3"}));
}

// A capture is good when it passes the exchange test with -score / 18. Bxd4
// loses 44 (bishop for knight); its score is 7 x 781 + capture history.
TEST_F(MoveSelectorTest, GoodCaptureThresholdFollowsTheScore) {
  set("7k/8/8/4p3/3n4/8/1B6/K7 w - - 0 1");
  HistoryEntry& ch = hist->capture[W_BISHOP][make_square(FILE_D, RANK_4)][KNIGHT];
  ch = -4675;  // score 792: threshold -44, good
  Order order = main_order(MOVE_NONE, 3);
  EXPECT_EQ(order.front(), "b2d4");
  ch = -4676;  // score 791: threshold -43, bad: after every quiet
  order = main_order(MOVE_NONE, 3);
  EXPECT_EQ(order.back(), "b2d4");
  EXPECT_EQ(order.size(), MoveList(pos).size());

  // ProbCut: captures passing the given threshold; a tactical table move first.
  auto probcut = [&](Move tt, Value threshold) {
    MoveSelector ms(pos, tt, threshold, &hist->capture);
    return drain(ms);
  };
  EXPECT_EQ(probcut(MOVE_NONE, -44), (Order{"b2d4"}));
  EXPECT_EQ(probcut(MOVE_NONE, -43), Order{});
  EXPECT_EQ(probcut(mv("b2d4"), 500), (Order{"b2d4"}));
  EXPECT_EQ(probcut(mv("b2c3"), -44), (Order{"b2d4"}));  // a quiet table move is not offered
}

// In check: the table move, then every evasion, captures first by victim value.
TEST_F(MoveSelectorTest, EvasionsCapturesFirstThenHistory) {
  set("7k/8/8/8/4r3/8/3N4/4Kn2 w - - 0 1");
  quiet("e1f2") = 100;
  quiet("e1d1") = 50;
  EXPECT_EQ(main_order(MOVE_NONE, 5), (Order{"d2e4", "e1f1", "e1f2", "e1d1"}));
  cont_tables[0][W_KING][SQ_D1] = 51;  // evasions add the ply-1 continuation entry
  EXPECT_EQ(main_order(mv("e1f2"), 0), (Order{"e1f2", "d2e4", "e1f1", "e1d1"}));
  EXPECT_EQ(main_order(mv("e1f1"), 5), (Order{"e1f1", "d2e4", "e1d1", "e1f2"}));
}

// A checking move gets 16,384 when it does not lose material; the early-ply
// term adds 8 x entry / (ply + 1). Equal scores keep generation order.
TEST_F(MoveSelectorTest, CheckBonusAndEarlyPlyTerm) {
  set("kr6/8/8/3N4/8/8/8/K7 w - - 0 1");  // Nc7+ is safe, Nb6+ hangs to the rook
  auto before = [](const Order& o, const std::string& a, const std::string& b) {
    return std::find(o.begin(), o.end(), a) < std::find(o.begin(), o.end(), b);
  };
  quiet("d5b6") = 8191;
  cont_tables[0][W_KNIGHT][make_square(FILE_B, RANK_6)] = 1;  // 16383
  EXPECT_TRUE(before(main_order(MOVE_NONE, 20), "d5c7", "d5b6"));
  quiet("d5b6") = 8192;
  cont_tables[0][W_KNIGHT][make_square(FILE_B, RANK_6)] = 0;  // 16384: tie, b6 is generated first
  EXPECT_TRUE(before(main_order(MOVE_NONE, 20), "d5b6", "d5c7"));

  hist->early_ply[2][mv("d5e3").raw()] = 10;  // 80 / 3 = 26 at ply 2
  quiet("d5c3") = 13;                         // 26: tie, c3 is generated first
  EXPECT_TRUE(before(main_order(MOVE_NONE, 20, 2), "d5c3", "d5e3"));
  quiet("d5c3") = 12;
  EXPECT_TRUE(before(main_order(MOVE_NONE, 20, 2), "d5e3", "d5c3"));
  EXPECT_TRUE(before(main_order(MOVE_NONE, 20, 5), "d5c3", "d5e3"));  // no early-ply term after ply 4
}

// Whatever the histories say: every legal move comes out of the selector
// exactly once (nothing twice), with a legal table move first.
TEST_F(MoveSelectorTest, EveryLegalMoveComesOutOnceWithTheTableMoveFirst) {
  std::mt19937 rng(5);
  auto noise = [&](int bound) { return HistoryEntry(int(rng() % unsigned(2 * bound + 1)) - bound); };
  for (const auto& [fen, chess960] : TestPositions::random_play_positions(6, 21)) {
    ASSERT_FALSE(pos.set_from_fen(fen, chess960, st)) << fen;
    for (auto& entry : hist->quiet[pos.side_to_move()]) entry = noise(QUIET_HISTORY_BOUND);
    for (auto& row : hist->capture)
      for (auto& cell : row)
        for (auto& entry : cell) entry = noise(CAPTURE_HISTORY_BOUND);
    for (auto& table : cont_tables)
      for (auto& row : table)
        for (auto& entry : row) entry = noise(CONTINUATION_HISTORY_BOUND);

    const MoveList legal(pos);
    std::vector<Move> table_moves = {MOVE_NONE};
    if (legal.size() > 0) table_moves.push_back(legal.moves[rng() % legal.size()]);
    for (Move tt : table_moves)
      for (Depth depth : {1, 4, 12}) {
        MoveSelector ms(pos, tt, depth, &hist->quiet, &hist->early_ply, &hist->capture, cont, shared.get(), 3);
        std::vector<Move> out;
        for (Move m; (m = ms.next_move()) != MOVE_NONE;) out.push_back(m);
        SCOPED_TRACE(testing::Message() << fen << " depth " << depth);
        std::set<int> distinct;
        for (Move m : out) distinct.insert(m.raw());
        EXPECT_EQ(distinct.size(), out.size());
        std::size_t legal_seen = 0;
        for (Move m : out) legal_seen += legal.contains(m);
        EXPECT_EQ(legal_seen, legal.size());
        for (Move m : legal) EXPECT_TRUE(distinct.count(m.raw())) << square_name(m.from_sq()) << square_name(m.to_sq());
        if (tt != MOVE_NONE) {
          ASSERT_FALSE(out.empty());
          EXPECT_EQ(out.front(), tt);
        }
      }
  }
}

TEST(PartialInsertionSort, SortsOnlyAboveTheLimitAndIsStable) {
  ScoredMove list[] = {{Move(1), -50}, {Move(2), 10}, {Move(3), -90}, {Move(4), 10}, {Move(5), 30}, {Move(6), -20}};
  partial_insertion_sort(list, list + 6, 0);
  std::vector<int> order;
  for (const ScoredMove& sm : list) order.push_back(sm.move.raw());
  // 2, 4 and 5 are inserted in front; the first element always belongs to the prefix.
  EXPECT_EQ(order, (std::vector<int>{5, 2, 4, 1, 3, 6}));
}
