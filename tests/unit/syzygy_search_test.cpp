// Searches of tablebase positions through the engine facade with two
// threads: tablebase scores, counted hits, and a best move that keeps the win.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bitboard.h"
#include "core/movegen.h"
#include "core/position.h"
#include "fixed_depth_search.h"
#include "search/limits.h"
#include "search/search_info.h"
#include "search/timeman.h"
#include "syzygy/tbprobe.h"
#include "uci/engine.h"

using namespace Tarnwick;
namespace fs = std::filesystem;

TEST(SyzygySearch, TablebasePositionsGetTablebaseScoresHitsAndWinningMoves) {
  const fs::path dir = fs::path(VELMORA_SHARED_DIR) / "syzygy";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no tablebase files in " << dir;
  init_bitboards();
  Position::init();
  Engine engine;
  testing::internal::CaptureStdout();
  engine.get_options().get("SyzygyPath").assign(dir.string());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "info string Found 35 WDL and 35 DTZ tablebase files (up to 4-man).\n");
  engine.get_options().get("Threads").assign("2");

  // Rook en prise to the king; a bare-king defence with pawns on the board.
  for (const std::string fen : {"8/8/8/8/8/2k5/3R4/K7 w - - 0 1", "8/8/8/8/2k5/8/2KRP3/8 w - - 0 1"}) {
    std::vector<Search::InfoFull> infos;
    std::vector<Score> scores;
    std::string best;
    engine.set_on_full_info([&](const Search::InfoFull& i) {
      infos.push_back(i);
      scores.push_back(i.score);
    });
    engine.set_on_best_move([&](std::string_view b, std::string_view) { best = b; });

    Tarnwick::Test::search_to_depth(engine, fen, 8);
    Position& pos = engine.get_position();

    ASSERT_FALSE(infos.empty()) << fen;
    for (std::size_t i = 0; i < infos.size(); ++i) {
      // A tablebase win, or a mate once a helper thread that ran ahead (the
      // depth limit holds only the main thread) has found one.
      const bool tb_win = scores[i].is<Score::Tablebase>() && scores[i].get<Score::Tablebase>().win;
      const bool mates = scores[i].is<Score::Mate>() && scores[i].get<Score::Mate>().plies > 0;
      EXPECT_TRUE(tb_win || mates) << fen << " line " << i;
      EXPECT_GT(infos[i].tb_hits, 0u) << fen;
    }
    Move chosen = MOVE_NONE;
    for (Move m : MoveList(pos))
      if (format_move(m, false) == best) chosen = m;
    ASSERT_NE(chosen, MOVE_NONE) << best;
    StateInfo st;
    pos.do_move(chosen, st);
    Tablebases::TbProbeResult r = Tablebases::TB_PROBE_OK;
    EXPECT_EQ(Tablebases::probe_wdl(pos, &r), Tablebases::WDL_LOSS) << fen << " " << best;
    pos.undo_move(chosen);
  }
  testing::internal::CaptureStdout();
  engine.get_options().get("SyzygyPath").assign("");
  testing::internal::GetCapturedStdout();
}
