#include <gtest/gtest.h>

#include <cstdlib>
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

// A reward raises the continuation entries of plies 1, 2, 3, 4 and 6 back
// (never 5), a penalty lowers them; in check only plies 1 and 2 learn, and a
// null move's link is skipped. Whatever the bonus, entries stay in bounds.
TEST_F(HistoryUpdateTest, ContinuationUpdateFollowsTheSignOnTheLinkedPlies) {
  for (int sign : {1, -1}) {
    SetUp();
    WorkerHistories::update_continuation_stats(ss, W_KNIGHT, E4, sign * 1000);
    for (int back : {1, 2, 3, 4, 6}) EXPECT_GT(sign * cont(back, W_KNIGHT, E4), 0) << back;
    EXPECT_EQ(cont(5, W_KNIGHT, E4), 0);
  }

  SetUp();
  ss->in_check = true;
  (ss - 1)->current_move = MOVE_NULL;
  WorkerHistories::update_continuation_stats(ss, W_KNIGHT, E4, 1000);
  EXPECT_EQ(cont(1, W_KNIGHT, E4), 0);
  EXPECT_GT(cont(2, W_KNIGHT, E4), 0);
  for (int back : {3, 4, 6}) EXPECT_EQ(cont(back, W_KNIGHT, E4), 0) << back;

  SetUp();
  for (int bonus : {100000, 100000, -100000, -100000, -100000}) {
    WorkerHistories::update_continuation_stats(ss, W_KNIGHT, E4, bonus);
    for (int back = 1; back <= 6; ++back) EXPECT_LE(std::abs(cont(back, W_KNIGHT, E4)), CONTINUATION_HISTORY_BOUND);
  }
}

// The best quiet move is rewarded in the quiet, early-ply, continuation and
// pawn histories; the quiet moves tried before it are penalised, the first
// tried more than the next. At a non-PV node the reward is not smaller.
TEST_F(HistoryUpdateTest, BestQuietMoveRewardedAndEarlierQuietsPenalised) {
  const Move best = mv("f1g3"), q1 = mv("e2e3"), q2 = mv("d2d3");
  SearchedMoves quiets, captures;
  quiets.push(q1);
  quiets.push(q2);
  const Square g3 = make_square(FILE_G, RANK_3), d3 = make_square(FILE_D, RANK_3);
  const int pawn_row_g3 = shared->pawn_row(pos.pawn_key())[W_KNIGHT][g3];
  const int pawn_row_d3 = shared->pawn_row(pos.pawn_key())[W_PAWN][d3];
  hist->update_stats_on_best_move(pos, ss, best, NO_SQUARE, quiets, captures, 10, best, true);
  EXPECT_GT(hist->quiet[WHITE][best.raw()], 0);
  EXPECT_GT(hist->early_ply[2][best.raw()], 0);  // ply 2 is an early ply
  EXPECT_GT(cont(1, W_KNIGHT, g3), 0);
  EXPECT_GT(shared->pawn_row(pos.pawn_key())[W_KNIGHT][g3], pawn_row_g3);
  EXPECT_LT(hist->quiet[WHITE][q1.raw()], hist->quiet[WHITE][q2.raw()]);
  EXPECT_LT(hist->quiet[WHITE][q2.raw()], 0);
  EXPECT_LT(shared->pawn_row(pos.pawn_key())[W_PAWN][d3], pawn_row_d3);
  const int pv_reward = hist->quiet[WHITE][best.raw()];

  SetUp();
  hist->update_stats_on_best_move(pos, ss, best, NO_SQUARE, quiets, captures, 10, best, false);
  EXPECT_GE(hist->quiet[WHITE][best.raw()], pv_reward);
}

// A best capture is rewarded in the capture history and the captures tried
// before it are penalised; quiet tables stay untouched. When the opponent's
// previous quiet move was refuted by our first move, its continuation entry
// is lowered.
TEST_F(HistoryUpdateTest, CaptureStatsAndRefutedPreviousMove) {
  ASSERT_FALSE(pos.set_from_fen("4k3/8/8/3p4/4P3/8/8/4KN2 w - - 0 1", false, st).has_value());
  const Move best = mv("e4d5"), tried = mv("f1e3");
  SearchedMoves quiets, captures;
  captures.push(tried);  // recorded as a capture for the test; it is penalised like one
  (ss - 1)->move_count = 1;
  (ss - 1)->tt_hit = false;
  (ss - 1)->current_move = Move(SQ_E1, SQ_F1);
  hist->update_stats_on_best_move(pos, ss, best, SQ_F1, quiets, captures, 10, MOVE_NONE, true);
  EXPECT_GT(hist->capture[W_PAWN][make_square(FILE_D, RANK_5)][PAWN], 0);
  EXPECT_LT(hist->capture[W_KNIGHT][make_square(FILE_E, RANK_3)][NO_PIECE_TYPE], 0);
  EXPECT_EQ(hist->quiet[WHITE][best.raw()], 0);
  EXPECT_LT(tables[7 - 2][W_KNIGHT][SQ_F1], 0);  // one ply back from the previous node

  // A previous move that was not refuted by the first move keeps its entry.
  SetUp();
  ASSERT_FALSE(pos.set_from_fen("4k3/8/8/3p4/4P3/8/8/4KN2 w - - 0 1", false, st).has_value());
  (ss - 1)->move_count = 3;
  (ss - 1)->current_move = Move(SQ_E1, SQ_F1);
  hist->update_stats_on_best_move(pos, ss, best, SQ_F1, quiets, captures, 10, MOVE_NONE, true);
  EXPECT_EQ(tables[7 - 2][W_KNIGHT][SQ_F1], 0);
}

// The correction sum grows with every kind of correction entry; learning
// moves the pawn, minor, non-pawn and continuation (2, 4 and 6 plies back)
// entries in the bonus's direction and keeps them in bounds. The table-move
// statistic rises when the table move is best and falls otherwise.
TEST_F(HistoryUpdateTest, CorrectionSumAndLearning) {
  const Color us = pos.side_to_move();
  (ss - 1)->current_move = Move(SQ_E1, SQ_F1);  // the knight now stands on f1
  auto sum = [&] { return hist->correction_sum(pos, ss); };
  HistoryEntry* const entries[] = {
      &shared->correction_row(pos.pawn_key()).entry[us][PAWN_CORRECTION],
      &shared->correction_row(pos.minor_piece_key()).entry[us][MINOR_CORRECTION],
      &shared->correction_row(pos.non_pawn_key(WHITE)).entry[us][NON_PAWN_WHITE_CORRECTION],
      &shared->correction_row(pos.non_pawn_key(BLACK)).entry[us][NON_PAWN_BLACK_CORRECTION],
      &corrections[7 - 2][W_KNIGHT][SQ_F1],
      &corrections[7 - 4][W_KNIGHT][SQ_F1],
      &corrections[7 - 6][W_KNIGHT][SQ_F1],
  };
  for (HistoryEntry* entry : entries) *entry = 0;
  for (HistoryEntry* entry : entries) {
    const int before = sum();
    *entry = 10;
    EXPECT_GT(sum(), before);
  }

  for (int sign : {1, -1}) {
    for (HistoryEntry* entry : entries) *entry = 0;
    hist->update_correction_stats(pos, ss, sign * 100);
    for (HistoryEntry* entry : entries) EXPECT_GT(sign * *entry, 0);
    EXPECT_EQ(corrections[7 - 3][W_KNIGHT][SQ_F1], 0);
  }
  for (int i = 0; i < 50; ++i) {
    hist->update_correction_stats(pos, ss, i % 10 < 7 ? 5000 : -5000);
    for (HistoryEntry* entry : entries) EXPECT_LE(std::abs(*entry), CORRECTION_HISTORY_BOUND);
  }

  hist->tt_move_history = 0;
  hist->update_tt_move_stat(true);
  const int raised = hist->tt_move_history;
  EXPECT_GT(raised, 0);
  hist->update_tt_move_stat(false);
  EXPECT_LT(hist->tt_move_history, raised);
  for (int i = 0; i < 100; ++i) hist->update_tt_move_stat(i % 3 != 0);
  EXPECT_LE(std::abs(hist->tt_move_history), TT_MOVE_HISTORY_BOUND);
}
