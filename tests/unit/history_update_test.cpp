#include <gtest/gtest.h>

#include <cstring>

#include "search/history.h"
#include "search/ply_record.h"
#include "zeroed_histories_fixture.h"

using namespace Tarnwick;

namespace {

// A search stack of 10 records with the node at index 7; every earlier ply has
// made a real move and points at its own zeroed continuation tables.
class HistoryUpdateTest : public ZeroedHistoriesTest {
 protected:
  void SetUp() override {
    ZeroedHistoriesTest::SetUp();
    std::memset(tables, 0, sizeof(tables));
    std::memset(corrections, 0, sizeof(corrections));
    for (PlyRecord& r : stack) r = PlyRecord{};
    for (int i = 0; i < 10; ++i) {
      stack[i].cont_table = &tables[i];
      stack[i].cont_correction = &corrections[i];
      stack[i].current_move = Move(SQ_A1, Square(SQ_A1 + 8 + i));
      stack[i].ply = i - 7;
    }
    ss = &stack[7];
    ss->ply = 2;
    set("4k3/8/8/3p4/8/8/3PP3/4KN2 w - - 0 1");
  }

  // Entry [pc][to] of the continuation table of the record `back` plies before ss.
  HistoryEntry cont(int back, Piece pc, Square to) const { return tables[7 - back][pc][to]; }

  PieceToHistory tables[10];
  PieceToCorrection corrections[10];
  PlyRecord stack[10];
  PlyRecord* ss;
};

constexpr Square E4 = 28, F3 = 21;

}  // namespace

TEST_F(HistoryUpdateTest, ContinuationUpdateWeightsPliesAndCountsAgreement) {
  tables[7 - 1][W_KNIGHT][E4] = 100;  // one positive entry from ply 1 on: scale 103
  WorkerHistories::update_continuation_stats(ss, W_KNIGHT, E4, 1000);
  EXPECT_EQ(cont(1, W_KNIGHT, E4), 988);  // 1000*520*103/65536 + 73 = 890 on 100
  EXPECT_EQ(cont(2, W_KNIGHT, E4), 612);  // 1000*390*103/65536
  EXPECT_EQ(cont(3, W_KNIGHT, E4), 227);
  EXPECT_EQ(cont(4, W_KNIGHT, E4), 394);
  EXPECT_EQ(cont(5, W_KNIGHT, E4), 0);  // ply 5 back is not used
  EXPECT_EQ(cont(6, W_KNIGHT, E4), 328);

  // In check only plies 1 and 2; a null move is skipped without counting.
  SetUp();
  ss->in_check = true;
  (ss - 1)->current_move = MOVE_NULL;
  WorkerHistories::update_continuation_stats(ss, W_KNIGHT, E4, 1000);
  EXPECT_EQ(cont(1, W_KNIGHT, E4), 0);
  EXPECT_EQ(cont(2, W_KNIGHT, E4), 559);  // 1000*390*94/65536
  EXPECT_EQ(cont(3, W_KNIGHT, E4), 0);
  EXPECT_EQ(cont(6, W_KNIGHT, E4), 0);

  // Large bonuses are clamped to the table bound before the gravity rule.
  SetUp();
  WorkerHistories::update_continuation_stats(ss, W_KNIGHT, E4, 100000);
  EXPECT_EQ(cont(1, W_KNIGHT, E4), 30000);
}

TEST_F(HistoryUpdateTest, BestQuietMoveRewardedAndEarlierQuietsPenalised) {
  const Move best = mv("f1g3"), q1 = mv("e2e3"), q2 = mv("d2d3");
  SearchedMoves quiets, captures;
  quiets.push(q1);
  quiets.push(q2);
  // Depth 10, best = table move, parent stat score 0: bonus 2244, quiet bonus 1613.
  hist->update_stats_on_best_move(pos, ss, best, NO_SQUARE, quiets, captures, 10, best, true);
  EXPECT_EQ(hist->quiet[WHITE][best.raw()], 1416);       // 1613 * 899 / 1024
  EXPECT_EQ(hist->early_ply[2][best.raw()], 984);        // 1416 * 712 / 1024
  EXPECT_EQ(shared->pawn_row(pos.pawn_key())[W_KNIGHT][make_square(FILE_G, RANK_3)], 1526);  // 1416 * 1104 / 1024
  EXPECT_EQ(hist->quiet[WHITE][q1.raw()], -2283);        // 2539 * 921 / 1024
  EXPECT_EQ(hist->quiet[WHITE][q2.raw()], -2053);        // 2283 * 921 / 1024
  // Penalties of -4 or less use the smaller pawn-history factor: -2053 * 459 / 1024.
  EXPECT_EQ(shared->pawn_row(pos.pawn_key())[W_PAWN][make_square(FILE_D, RANK_3)], -920);

  // At a non-PV node the quiet bonus grows with the number of tried moves:
  // 1613 + (1613 * 2 >> 8) = 1625, and 1625 * 899 / 1024 = 1426.
  SetUp();
  hist->update_stats_on_best_move(pos, ss, best, NO_SQUARE, quiets, captures, 10, best, false);
  EXPECT_EQ(hist->quiet[WHITE][best.raw()], 1426);
}

TEST_F(HistoryUpdateTest, CaptureStatsAndRefutedPreviousMove) {
  ASSERT_FALSE(pos.set_from_fen("4k3/8/8/3p4/4P3/8/8/4KN2 w - - 0 1", false, st).has_value());
  const Move best = mv("e4d5"), tried = mv("f1e3");
  SearchedMoves quiets, captures;
  captures.push(tried);  // recorded as a capture for the test; it is penalised like one
  (ss - 1)->move_count = 1;
  (ss - 1)->tt_hit = false;
  (ss - 1)->current_move = Move(SQ_E1, SQ_F1);
  hist->update_stats_on_best_move(pos, ss, best, SQ_F1, quiets, captures, 10, MOVE_NONE, true);
  // Capture history: (364 * 0 + 1249) * 1427 / 1024 = 1740.
  EXPECT_EQ(hist->capture[W_PAWN][make_square(FILE_D, RANK_5)][PAWN], 1740);
  EXPECT_EQ(hist->capture[W_KNIGHT][make_square(FILE_E, RANK_3)][NO_PIECE_TYPE], -3263);  // 2244 * -1489 / 1024
  EXPECT_EQ(hist->quiet[WHITE][best.raw()], 0);
  // The previous move was refuted by the first move: its continuation entry
  // (piece now on f1) drops by 2244 * 713 / 1024 = 1562 scaled per ply: ply 1
  // back from ss - 1 gets 1562 * 520 * 94 / 65536 = 1165, minus 73.
  EXPECT_EQ(tables[7 - 2][W_KNIGHT][SQ_F1], -1092);
}

TEST_F(HistoryUpdateTest, CorrectionSumAndLearning) {
  const Color us = pos.side_to_move();
  shared->correction_row(pos.pawn_key()).entry[us][PAWN_CORRECTION] = 10;
  shared->correction_row(pos.minor_piece_key()).entry[us][MINOR_CORRECTION] = 20;
  shared->correction_row(pos.non_pawn_key(WHITE)).entry[us][NON_PAWN_WHITE_CORRECTION] = 30;
  shared->correction_row(pos.non_pawn_key(BLACK)).entry[us][NON_PAWN_BLACK_CORRECTION] = 40;
  (ss - 1)->current_move = MOVE_NULL;
  EXPECT_EQ(hist->correction_sum(pos, ss), 13806 * 10 + 9512 * 20 + 11615 * 70 + 80695);

  // With a real previous move, the continuation corrections of plies 2, 4 and 6.
  (ss - 1)->current_move = Move(SQ_E1, SQ_F1);  // the knight now stands on f1
  corrections[7 - 2][W_KNIGHT][SQ_F1] = 3;
  corrections[7 - 4][W_KNIGHT][SQ_F1] = -1;
  corrections[7 - 6][W_KNIGHT][SQ_F1] = 2;
  EXPECT_EQ(hist->correction_sum(pos, ss), 13806 * 10 + 9512 * 20 + 11615 * 70 + 7885 * 2 + 6307 * 2);

  hist->update_correction_stats(pos, ss, 100);
  EXPECT_EQ(shared->correction_row(pos.pawn_key()).entry[us][PAWN_CORRECTION], 10 + 100 - 0);  // 10 * 100 / 1024 = 0
  EXPECT_EQ(shared->correction_row(pos.minor_piece_key()).entry[us][MINOR_CORRECTION], 20 + 117 - 2);
  EXPECT_EQ(shared->correction_row(pos.non_pawn_key(WHITE)).entry[us][NON_PAWN_WHITE_CORRECTION], 30 + 145 - 4);
  EXPECT_EQ(corrections[7 - 2][W_KNIGHT][SQ_F1], 3 + 101);
  EXPECT_EQ(corrections[7 - 4][W_KNIGHT][SQ_F1], -1 + 54);
  EXPECT_EQ(corrections[7 - 6][W_KNIGHT][SQ_F1], 2 + 27);
  EXPECT_EQ(corrections[7 - 3][W_KNIGHT][SQ_F1], 0);

  hist->update_tt_move_stat(true);
  EXPECT_EQ(hist->tt_move_history, 918);
  hist->update_tt_move_stat(false);
  EXPECT_EQ(hist->tt_move_history, 88);  // 918 - 747 - 918 * 747 / 8192
}
