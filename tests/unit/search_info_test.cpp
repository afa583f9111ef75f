#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "search/search_info.h"

using namespace Tarnwick;

TEST(SearchInfo, ScoreTexts) {
  constexpr int START_MATERIAL = 78;
  // The value the model prints as one pawn at this material.
  const Value pawn = Value(std::lround(win_rate_params(START_MATERIAL).a));
  struct Case {
    Value v;
    const char* text;
  } cases[] = {
      {pawn, "cp 100"},
      {0, "cp 0"},
      {-pawn, "cp -100"},
      {SCORE_MATE - 1, "mate 1"},
      {SCORE_MATE - 2, "mate 1"},
      {SCORE_MATE - 3, "mate 2"},
      {-SCORE_MATE, "mate 0"},
      {-(SCORE_MATE - 2), "mate -1"},
      {-(SCORE_MATE - 3), "mate -1"},
      {SCORE_TB_WIN - 3, "cp 19997"},
      {-(SCORE_TB_WIN - 3), "cp -19997"},
      {SCORE_TB_WIN, "cp 20000"},
      {SCORE_TB_BOUND, "cp 19754"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_score(make_score(c.v, START_MATERIAL)), c.text) << c.v;

  // Just below the tablebase range, values are centipawns, and they stay
  // below every tablebase score whatever the material.
  for (int m : {17, 58, 78}) {
    const Score s = make_score(SCORE_TB_BOUND - 1, m);
    ASSERT_TRUE(s.is<Score::Units>());
    EXPECT_LT(s.get<Score::Units>().value, 20000 - PLY_MAX) << m;
    EXPECT_GT(make_score(-(SCORE_TB_BOUND - 1), m).get<Score::Units>().value, -20000 + PLY_MAX) << m;
  }
}

TEST(SearchInfo, WinRateModel) {
  for (int m = 17; m <= 78; ++m) {
    const auto p = win_rate_params(m);
    ASSERT_GT(p.a, 0) << m;
    ASSERT_GT(p.b, 0) << m;
    // a is the value at which the side to move wins half of its games and
    // which is printed as one pawn; the other side's chances mirror it.
    const Value half = Value(std::lround(p.a));
    EXPECT_NEAR(win_per_mille(half, m), 500, 3) << m;
    EXPECT_EQ(to_centipawns(half, m), 100) << m;
    EXPECT_EQ(win_per_mille(0, m), win_per_mille(-0, m));
    for (Value v : {0, 50, 300, 1000}) {
      EXPECT_LE(win_per_mille(v, m), win_per_mille(v + 1, m)) << m << " " << v;
      EXPECT_EQ(to_centipawns(-v, m), -to_centipawns(v, m));
    }
    EXPECT_EQ(win_per_mille(SCORE_MATE, m), 1000);
    EXPECT_EQ(win_per_mille(-SCORE_MATE, m), 0);
  }
  // The text is wins, draws, losses, adding up to 1000.
  const auto p = win_rate_params(58);
  const int w = win_per_mille(Value(p.a), 58), l = win_per_mille(-Value(p.a), 58);
  EXPECT_EQ(wdl_text(Value(p.a), 58), std::to_string(w) + " " + std::to_string(1000 - w - l) + " " + std::to_string(l));
  // Material is clamped to the model's range.
  EXPECT_EQ(to_centipawns(500, 100), to_centipawns(500, 78));
  EXPECT_EQ(to_centipawns(500, 0), to_centipawns(500, 17));
}

TEST(SearchInfo, MoveTexts) {
  // Castling is stored as king square to rook square; the flag decides whether the king's target
  // or the rook's square is printed.
  const Move short_castle = Move::make<CASTLING>(SQ_E1, SQ_H1);
  const Move long_castle = Move::make<CASTLING>(Square(60), SQ_A8);
  EXPECT_EQ(format_move(short_castle, false), "e1g1");
  EXPECT_EQ(format_move(short_castle, true), "e1h1");
  EXPECT_EQ(format_move(long_castle, false), "e8c8");
  EXPECT_EQ(format_move(long_castle, true), "e8a8");
  EXPECT_EQ(format_move(Move::make<PROMOTION>(Square(52), Square(60), QUEEN), false), "e7e8q");
  EXPECT_EQ(format_move(Move::make<PROMOTION>(Square(9), SQ_A1, KNIGHT), false), "b2a1n");
  EXPECT_EQ(format_move(Move::make<EN_PASSANT>(Square(36), Square(43)), false), "e5d6");
  EXPECT_EQ(format_move(Move(Square(12), Square(28)), false), "e2e4");
  EXPECT_EQ(format_move(MOVE_NONE, false), "(none)");
  EXPECT_EQ(format_move(MOVE_NULL, false), "0000");
}
