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
