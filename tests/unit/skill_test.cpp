#include <gtest/gtest.h>

#include "search/skill.h"

namespace Tarnwick::Search {
namespace {

RootMoves make_root_moves(std::initializer_list<Value> scores) {
  RootMoves rms;
  std::uint16_t sq = 1;
  for (Value v : scores) {
    rms.emplace_back(Move(Square(sq), Square(sq + 8)));
    rms.back().score = v;
    ++sq;
  }
  return rms;
}

TEST(SkillTest, EloMapsToLevel) {
  EXPECT_DOUBLE_EQ(elo_to_skill_level(1320), 0.0);  // clamped from -0.311438
  EXPECT_NEAR(elo_to_skill_level(2000), 4.1846, 1e-4);
  EXPECT_NEAR(elo_to_skill_level(3190), 18.3777, 1e-4);
}

TEST(SkillTest, LevelSourceAndEnabling) {
  EXPECT_FALSE(Skill(20, false, 3190).enabled());
  EXPECT_TRUE(Skill(20, true, 3190).enabled());  // the Elo wins when strength is limited
  const Skill ten(10, false, 1320);
  EXPECT_TRUE(ten.enabled());
  EXPECT_TRUE(ten.time_to_pick(11));
  EXPECT_FALSE(ten.time_to_pick(10));
  EXPECT_TRUE(Skill(0, true, 2000).time_to_pick(5));  // level 4.18 picks after depth 5
}

TEST(SkillTest, EqualScoresGoToTheLastMove) {
  // No spread and no distance from the top: every value equals the score,
  // and a later move wins a tie.
  Skill skill(5, false, 0);
  const RootMoves rms = make_root_moves({40, 40, 40, 40});
  std::uint64_t state = 12345;
  EXPECT_EQ(skill.pick_best(rms, 4, state), rms[3].pv[0]);
  EXPECT_EQ(skill.best, rms[3].pv[0]);
}

TEST(SkillTest, FarWorseMoveNeverChosenAtHighLevel) {
  // Level 19: weakness 82, spread capped at 208. The best move reaches at
  // least 1000, the other at most -1000 + (208 * 81 + 2000 * 82) / 128.
  Skill skill(19, false, 0);
  const RootMoves rms = make_root_moves({1000, -1000});
  for (std::uint64_t seed = 1; seed < 200; ++seed) {
    std::uint64_t state = seed;
    EXPECT_EQ(skill.pick_best(rms, 2, state), rms[0].pv[0]);
  }
}

TEST(SkillTest, WeakLevelSometimesPlaysTheWorseMove) {
  Skill skill(0, false, 0);
  const RootMoves rms = make_root_moves({100, 50});
  int second = 0;
  std::uint64_t state = 99;
  for (int i = 0; i < 400; ++i) second += skill.pick_best(rms, 2, state) == rms[1].pv[0];
  EXPECT_GT(second, 0);
  EXPECT_LT(second, 400);
}

}  // namespace
}  // namespace Tarnwick::Search
