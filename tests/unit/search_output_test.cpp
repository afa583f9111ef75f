/*
 * Compares protocol output lines with their exact text, spaces and field order included. The first
 * test edits one info object step by step, so later expectations also carry the earlier changes.
 * The second covers the short reports, where an empty ponder move drops its keyword too.
 */
#include <gtest/gtest.h>

#include "uci/search_output.h"

using namespace Tarnwick;

TEST(SearchOutput, FullInfoLineShapes) {
  Search::InfoFull info{20, Score::Units{28}, 28, 1, "95 880 25", "lowerbound", 1234, 5000000, 4051863, 0,
                        "e2e4 e7e5 g1f3", 37};
  EXPECT_EQ(format_info_full(info, true),
            "info depth 20 seldepth 28 multipv 1 score cp 28 lowerbound wdl 95 880 25 nodes 5000000 nps 4051863 "
            "hashfull 37 tbhits 0 time 1234 pv e2e4 e7e5 g1f3");

  info.bound = "";
  // The mate distance is held in plies, so -2 prints as -2 / 2 = -1 move.
  info.score = Score::Mate{-2};
  info.multipv = 3;
  info.tb_hits = 7;
  // The flag alone removes the wdl part; its text is still set in info.
  EXPECT_EQ(format_info_full(info, false),
            "info depth 20 seldepth 28 multipv 3 score mate -1 nodes 5000000 nps 4051863 hashfull 37 tbhits 7 "
            "time 1234 pv e2e4 e7e5 g1f3");

  info.bound = "upperbound";
  // An empty pv keeps its keyword and the space after it.
  info.pv = "";
  EXPECT_EQ(format_info_full(info, false),
            "info depth 20 seldepth 28 multipv 3 score mate -1 upperbound nodes 5000000 nps 4051863 hashfull 37 "
            "tbhits 7 time 1234 pv ");
}

TEST(SearchOutput, OtherLines) {
  EXPECT_EQ(format_info_no_moves({0, Score::Mate{0}}), "info depth 0 score mate 0");
  EXPECT_EQ(format_info_no_moves({0, Score::Units{0}}), "info depth 0 score cp 0");
  EXPECT_EQ(format_info_currmove({12, "g1f3", 4}), "info depth 12 currmove g1f3 currmovenumber 4");
  EXPECT_EQ(format_bestmove("e2e4", "e7e5"), "bestmove e2e4 ponder e7e5");
  EXPECT_EQ(format_bestmove("e2e4", ""), "bestmove e2e4");
  EXPECT_EQ(format_bestmove("(none)", ""), "bestmove (none)");
}
