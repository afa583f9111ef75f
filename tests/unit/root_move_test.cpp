#include <gtest/gtest.h>

#include <algorithm>

#include "search/root_move.h"

namespace Tarnwick::Search {
namespace {

RootMove make(int from, Value score, Value previous_score = -SCORE_INFINITE) {
  RootMove rm(Move(Square(from), Square(from + 8)));
  rm.pv.push_back(Move(Square(48), Square(40)));
  rm.previous_pv = {rm.pv[0], Move(Square(50), Square(42)), Move(Square(51), Square(43))};
  rm.score = rm.uci_score = score;
  rm.previous_score = previous_score;
  rm.in_multipv = true;
  return rm;
}

TEST(RootMoveTest, OrderIsScoreThenPreviousScoreAndStable) {
  RootMoves rms = {make(1, 10, 5), make(2, 20, 0), make(3, 10, 7), make(4, 10, 5)};
  std::stable_sort(rms.begin(), rms.end());
  EXPECT_EQ(rms[0].pv[0].from_sq(), 2);
  EXPECT_EQ(rms[1].pv[0].from_sq(), 3);
  EXPECT_EQ(rms[2].pv[0].from_sq(), 1);
  EXPECT_EQ(rms[3].pv[0].from_sq(), 4);
}

TEST(RootMoveTest, InterruptedLineCannotClimbAboveADecisiveLoss) {
  // Stopped in line 1: its fresh score would put it above line 0's mated score.
  RootMoves rms = {make(1, mated_in(10)), make(2, -100)};
  apply_interrupted_multipv_rules(rms, 1, 2);
  EXPECT_EQ(rms[1].score, mated_in(10));
  EXPECT_EQ(rms[1].uci_score, mated_in(10));
  EXPECT_TRUE(rms[1].score_upperbound);
  EXPECT_FALSE(rms[1].score_lowerbound);
  EXPECT_EQ(rms[1].pv.size(), 1u);

  // With a usable result of the previous depth that result comes back.
  rms = {make(1, mated_in(10)), make(2, -100, mated_in(6))};
  apply_interrupted_multipv_rules(rms, 1, 2);
  EXPECT_EQ(rms[1].score, mated_in(6));
  EXPECT_EQ(rms[1].previous_score, -SCORE_INFINITE);
  EXPECT_EQ(rms[1].pv.size(), 3u);
  EXPECT_FALSE(rms[1].score_upperbound);
}

TEST(RootMoveTest, InterruptedDecisiveLossesBecomeLowerBounds) {
  RootMoves rms = {make(1, 50), make(2, mated_in(20)), make(3, mated_in(30)), make(4, -SCORE_INFINITE),
                   make(5, mated_in(8))};
  rms[4].score_upperbound = true;
  apply_interrupted_multipv_rules(rms, 1, 5);
  EXPECT_TRUE(rms[1].score_lowerbound);  // nothing to restore, line above not lost
  EXPECT_EQ(rms[1].score, mated_in(20));
  EXPECT_TRUE(rms[2].score_lowerbound);
  EXPECT_FALSE(rms[3].score_lowerbound);  // never searched
  EXPECT_FALSE(rms[4].score_lowerbound);  // already a bound
  // A smaller loss in line 1 than the exact loss of line 0 is capped at that loss.
  rms = {make(1, mated_in(4)), make(2, mated_in(20))};
  apply_interrupted_multipv_rules(rms, 1, 2);
  EXPECT_EQ(rms[1].score, mated_in(4));
  EXPECT_TRUE(rms[1].score_upperbound);
}

}  // namespace
}  // namespace Tarnwick::Search
