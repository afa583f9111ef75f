// Ranking of root moves by the tables and the tablebase PV extension.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bitboard.h"
#include "core/movegen.h"
#include "core/position.h"
#include "search/limits.h"
#include "search/root_move.h"
#include "search/settings.h"
#include "search/tablebase_ranking.h"
#include "syzygy/tbprobe.h"

using namespace Tarnwick;
using namespace Tarnwick::Tablebases;
namespace fs = std::filesystem;

namespace {

// Every position here is a KRvK ending: the 3-piece tables of the fixtures do.
const fs::path TB_DIR = fs::path(VELMORA_FIXTURES_DIR) / "syzygy";

class RootRanking : public testing::Test {
 protected:
  void SetUp() override {
    static bool core_ready = false;
    if (!core_ready) {
      init_bitboards();
      Position::init();
      core_ready = true;
    }
    load(TB_DIR.string());
  }
  void TearDown() override { load(""); }

  static void load(const std::string& paths) {
    testing::internal::CaptureStdout();
    init_tablebases(paths);
    testing::internal::GetCapturedStdout();
  }

  // Root moves of fen in generation order, ranked.
  TbConfig rank(const std::string& fen, bool rank_dtz = false) {
    EXPECT_FALSE(pos.set_from_fen(fen, false, st)) << fen;
    moves.clear();
    for (Move m : MoveList(pos)) moves.emplace_back(m);
    const std::string before = pos.fen();
    TbConfig config = rank_root_by_tablebase(settings.tablebases, pos, moves, rank_dtz, [] { return false; });
    EXPECT_EQ(pos.fen(), before);
    return config;
  }

  // Outcome for the side to move after m.
  int outcome_after(Move m) {
    StateInfo child;
    pos.do_move(m, child);
    TbProbeResult r = TB_PROBE_OK;
    const int w = -probe_wdl(pos, &r);
    pos.undo_move(m);
    return w;
  }

  void expect_fifty_move_boundaries(const std::string& board_and_side);

  Search::Settings settings;  // the defaults of the options
  Position pos;
  StateInfo st;
  std::vector<Search::RootMove> moves;
};

}  // namespace

// White's rook on d2 is attacked by the black king: moves that leave it
// hanging draw, every other move wins.
TEST_F(RootRanking, WinningMovesComeFirstAndMovesThatThrowTheWinAwayRankBelow) {
  const TbConfig config = rank("8/8/8/8/8/2k5/3R4/K7 w - - 0 1");
  ASSERT_TRUE(config.root_in_tb);
  EXPECT_EQ(config.cardinality, 0);  // distances are known: no probing in the search
  ASSERT_FALSE(moves.empty());
  int wins = 0, draws = 0;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const int w = outcome_after(moves[i].pv[0]);
    if (i > 0) {  // sorted best first
      EXPECT_LE(moves[i].tb_rank, moves[i - 1].tb_rank);
    }
    if (w > 0) {
      ++wins;
      EXPECT_EQ(moves[i].tb_score, SCORE_TB_WIN);
      EXPECT_GT(moves[i].tb_rank, 0);
    } else {
      ++draws;
      EXPECT_EQ(moves[i].tb_rank, 0);
      EXPECT_EQ(moves[i].tb_score, 0);
    }
  }
  EXPECT_GT(wins, 0);
  EXPECT_GT(draws, 0);
  EXPECT_GT(outcome_after(moves[0].pv[0]), 0);
}

TEST_F(RootRanking, FiftyMoveCounterTurnsLateWinsIntoCursedWins) {
  // Same winning position, with the counter already high.
  const std::string fen = "8/8/8/8/8/2k5/3R4/K7 w - - 90 80";
  rank(fen);
  ASSERT_GT(moves[0].tb_rank, 0);
  EXPECT_LT(moves[0].tb_rank, MAX_DTZ / 2);
  EXPECT_GE(moves[0].tb_score, 3);
  EXPECT_LT(moves[0].tb_score, 104);

  settings.tablebases.use_rule50 = false;
  rank(fen);
  EXPECT_EQ(moves[0].tb_score, SCORE_TB_WIN);
}

TEST_F(RootRanking, CastlingRightsOrTooManyPiecesLeaveTheMovesUnranked) {
  for (const std::string& fen : {std::string("4k3/8/8/8/8/8/8/R3K3 w Q - 0 1"),
                                 std::string("4k3/8/8/8/8/8/2PP4/R3K3 w - - 0 1")}) {
    const TbConfig config = rank(fen);
    EXPECT_FALSE(config.root_in_tb) << fen;
    for (const auto& rm : moves) EXPECT_EQ(rm.tb_rank, 0) << fen;
  }
  settings.tablebases.probe_limit = 2;
  EXPECT_FALSE(rank("8/8/8/8/8/2k5/3R4/K7 w - - 0 1").root_in_tb);
}

TEST_F(RootRanking, WithoutDistanceFilesTheOutcomeRanksTheMoves) {
  const fs::path dir = fs::path(testing::TempDir()) / "syzygy_wdl_only";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(TB_DIR / "KRvK.rtbw", dir / "KRvK.rtbw");
  load(dir.string());
  const TbConfig config = rank("8/8/8/8/8/2k5/3R4/K7 w - - 0 1");
  ASSERT_TRUE(config.root_in_tb);
  EXPECT_EQ(config.cardinality, 3);  // the search must still convert the win
  EXPECT_EQ(moves[0].tb_rank, MAX_DTZ);
  EXPECT_EQ(moves[0].tb_score, SCORE_TB_WIN);
  EXPECT_EQ(moves.back().tb_rank, 0);
  fs::remove_all(dir);
}

TEST_F(RootRanking, PvExtensionPlaysTheWinOutToMate) {
  rank("8/8/8/8/8/2k5/3R4/K7 w - - 0 1");
  Search::RootMove best = moves[0];
  Value v = SCORE_TB_WIN - 20;
  testing::internal::CaptureStdout();
  syzygy_extend_pv(settings, Search::LimitsType{}, pos, best, v);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(pos.fen(), "8/8/8/8/8/2k5/3R4/K7 w - - 0 1");
  ASSERT_GT(best.pv.size(), 2u);
  EXPECT_EQ(best.pv[0], moves[0].pv[0]);
  EXPECT_EQ(best.pv.size() % 2, 1u);  // ends with White's mating move

  std::vector<StateInfo> states(best.pv.size());
  for (std::size_t i = 0; i < best.pv.size(); ++i) {
    ASSERT_TRUE(MoveList(pos).contains(best.pv[i]));
    pos.do_move(best.pv[i], states[i]);
  }
  EXPECT_TRUE(pos.checkers() && MoveList(pos).empty());
  EXPECT_EQ(v, SCORE_TB_WIN - 20);
}

TEST_F(RootRanking, PvExtensionOfALineDrawnByTheFiftyMoveRuleShowsADraw) {
  rank("8/8/8/8/8/2k5/3R4/K7 w - - 99 80");
  Search::RootMove best = moves[0];
  ASSERT_FALSE(pos.is_capture(best.pv[0]));
  Value v = 150;
  syzygy_extend_pv(settings, Search::LimitsType{}, pos, best, v);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(best.pv.size(), 1u);
}

// With the fifty-move rule, a win whose next zeroing move comes too late is
// only a cursed win (a small positive score), and such a loss only a blessed
// loss (a small negative one); at a counter of 99 every move that neither
// zeroes it nor mates draws. The boundary follows from the root's distance D,
// checked with two plies to spare on either side: a distance in the tables may
// be a ply long, and a win counts only with a ply to spare while a loss counts
// up to the last ply.
void RootRanking::expect_fifty_move_boundaries(const std::string& board_and_side) {
  ASSERT_FALSE(pos.set_from_fen(board_and_side + " - - 0 1", false, st));
  TbProbeResult r = TB_PROBE_OK;
  const int dtz = probe_dtz(pos, &r);
  ASSERT_EQ(r, TB_PROBE_OK);
  ASSERT_GT(std::abs(dtz), 3) << board_and_side << " is no win or loss far enough from zeroing";
  const int d = std::abs(dtz);
  enum Kind { WIN, CURSED_WIN, DRAW, BLESSED_LOSS, LOSS };
  const struct Case {
    int counter;
    Kind kind;
  } cases[] = {{0, dtz > 0 ? WIN : LOSS},
               {98 - d, dtz > 0 ? WIN : LOSS},
               {102 - d, dtz > 0 ? CURSED_WIN : BLESSED_LOSS},
               {99, DRAW}};
  for (const Case& c : cases) {
    const std::string fen = board_and_side + " - - " + std::to_string(c.counter) + " 70";
    SCOPED_TRACE(fen);
    ASSERT_TRUE(rank(fen).root_in_tb);
    const Value score = moves[0].tb_score;
    switch (c.kind) {
      case WIN: EXPECT_EQ(score, SCORE_TB_WIN); break;
      case CURSED_WIN: EXPECT_TRUE(score > 0 && score < SCORE_TB_BOUND) << score; break;
      case DRAW: EXPECT_EQ(score, 0); break;
      case BLESSED_LOSS: EXPECT_TRUE(score < 0 && score > -SCORE_TB_BOUND) << score; break;
      case LOSS: EXPECT_EQ(score, -SCORE_TB_WIN); break;
    }
  }
  // Without the rule, the counter changes nothing.
  settings.tablebases.use_rule50 = false;
  ASSERT_TRUE(rank(board_and_side + " - - 99 70").root_in_tb);
  EXPECT_EQ(moves[0].tb_score, dtz > 0 ? SCORE_TB_WIN : -SCORE_TB_WIN);
  settings.tablebases.use_rule50 = true;
}

TEST_F(RootRanking, FiftyMoveCounterMakesCursedWinsAndBlessedLossesOfThreePieces) {
  expect_fifty_move_boundaries("8/2R5/6k1/8/8/1K6/8/8 w");
  expect_fifty_move_boundaries("8/2R5/6k1/8/8/1K6/8/8 b");
}

// The longest 4-piece distances: KBNvK (65 plies) and KQvKR.
TEST_F(RootRanking, FiftyMoveCounterMakesCursedWinsAndBlessedLossesOfFourPieces) {
  const fs::path dir = fs::path(VELMORA_SHARED_DIR) / "syzygy";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "4-piece tables: no tablebase files in " << dir;
  load(dir.string());
  expect_fifty_move_boundaries("8/8/8/8/3k4/7B/1N6/7K w");
  expect_fifty_move_boundaries("8/8/8/8/3k4/7B/1N6/7K b");
  expect_fifty_move_boundaries("8/8/2k5/4r3/8/8/8/2KQ4 b");
}
