/*
 * Checks how search values become protocol text: centipawn or mate scores, win/draw/loss figures
 * in thousandths, and moves in coordinate notation. A value passes through make_score, which picks
 * the kind of score, and then format_score, which prints it. The tests share no state, so their
 * order does not matter.
 */
#include <gtest/gtest.h>

#include "search/search_info.h"

using namespace Tarnwick;

TEST(SearchInfo, ScoreTexts) {
  // With this material a is about 283.333, so 283 gives 100 * 283 / 283.333 = 99.9, printed as
  // 100, while 1 gives 0.35, printed as 0.
  constexpr int START_MATERIAL = 78;
  // Mate distances are plies below SCORE_MATE but print as moves: 3 plies read (3 + 1) / 2 = 2 for
  // the winner and -3 / 2 = -1 for the loser.
  struct Case {
    Value v;
    const char* text;
  } cases[] = {
      {283, "cp 100"},
      {0, "cp 0"},
      {1, "cp 0"},
      {-283, "cp -100"},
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

  // Just below the tablebase range, values are centipawns.
  EXPECT_TRUE(make_score(SCORE_TB_BOUND - 1, START_MATERIAL).is<Score::Units>());
}

TEST(SearchInfo, WinRateModel) {
  const auto p = win_rate_params(78);
  EXPECT_NEAR(p.a, 283.333, 0.001);
  EXPECT_NEAR(p.b, 71.196, 0.001);
  EXPECT_EQ(wdl_text(283, 78), "499 501 0");
  EXPECT_EQ(wdl_text(0, 78), "18 964 18");
  // Material is clamped to the model's range.
  EXPECT_EQ(to_centipawns(500, 100), to_centipawns(500, 78));
  EXPECT_EQ(to_centipawns(500, 0), to_centipawns(500, 17));
  for (int m : {17, 40, 78}) {
    EXPECT_EQ(win_per_mille(SCORE_MATE, m), 1000);
    EXPECT_EQ(win_per_mille(-SCORE_MATE, m), 0);
  }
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
