#include <gtest/gtest.h>

#include "search/best_thread.h"

namespace Tarnwick::Search {
namespace {

struct Line {
  Value score;
  int move;  // origin square of a made-up move
  int length = 1;
  bool lower = false, upper = false;
};

std::size_t vote(std::initializer_list<Line> lines) {
  std::vector<RootMove> rms;
  for (const Line& l : lines) {
    RootMove rm(Move(Square(l.move), Square(l.move + 8)));
    for (int i = 1; i < l.length; ++i) rm.pv.push_back(Move(Square(40), Square(48)));
    rm.score = l.score;
    rm.score_lowerbound = l.lower;
    rm.score_upperbound = l.upper;
    rms.push_back(rm);
  }
  std::vector<const RootMove*> ptrs;
  for (const RootMove& rm : rms) ptrs.push_back(&rm);
  return vote_best_thread(ptrs);
}

TEST(BestThreadTest, VotesWeightedByScore) {
  // Move 1: (50-10+14) + (60-10+14) = 118; move 2: 14 + (90-10+14) = 108.
  EXPECT_EQ(vote({{50, 1}, {10, 2}, {60, 1}, {90, 2}}), 0u);
  // Move 2 gains: 14 + (95-10+14) + (95-10+14) = 212 against 54; the first
  // thread with that move is kept.
  EXPECT_EQ(vote({{50, 1}, {10, 2}, {95, 2}, {95, 2}}), 1u);
}

TEST(BestThreadTest, EqualVotesPreferTheLongerLine) {
  EXPECT_EQ(vote({{30, 1, 3}, {30, 1, 5}, {30, 1, 4}}), 1u);
  EXPECT_EQ(vote({{30, 1, 3}, {30, 1, 3}}), 0u);
}

TEST(BestThreadTest, ExactDecisiveScoresDecide) {
  // An exact mate beats any vote; only a shorter mate (larger |v|) replaces it.
  EXPECT_EQ(vote({{100, 1}, {100, 1}, {mate_in(7), 2}}), 2u);
  EXPECT_EQ(vote({{mate_in(7), 2}, {mate_in(3), 3}, {mate_in(5), 1}}), 1u);
  // A bounded mate score is not exact and only votes.
  EXPECT_EQ(vote({{100, 1}, {100, 1}, {mate_in(7), 2, 1, true}}), 2u);
  // Any exact decisive score replaces a best thread whose score is not exact.
  EXPECT_EQ(vote({{100, 1}, {mate_in(7), 2, 1, true}, {mated_in(4), 3}}), 2u);
}

TEST(BestThreadTest, UnsearchedAndLosingThreadsAreSkipped) {
  // -32001 never replaces; a decisive bounded loss cannot win the vote.
  EXPECT_EQ(vote({{10, 1}, {-SCORE_INFINITE, 2}, {-SCORE_INFINITE, 2}}), 0u);
  EXPECT_EQ(vote({{-31600, 1, 1, false, true}, {-31600, 2, 1, false, true}, {-31600, 2, 1, false, true}}), 0u);
}

}  // namespace
}  // namespace Tarnwick::Search
