// Self-play data generation: game endings, the opening balance check, and a
// short generator run whose file replays legally, respects the rules for
// training positions and is the same for the same seed.
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bitboard.h"
#include "core/position.h"
#include "training/adjudication.h"
#include "training/data_generator.h"
#include "training/data_manifest.h"
#include "training/game_records.h"
#include "uci/openings.h"
#include "training/self_play.h"
#include "uci/engine.h"

using namespace Tarnwick;
using namespace Tarnwick::Training;
namespace fs = std::filesystem;

namespace {

class SelfPlayTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_bitboards();
    Position::init();
  }

  std::string temp_file(const std::string& name) const {
    return (fs::temp_directory_path() / (name + "_" + std::to_string(getpid()) + ".vdata")).string();
  }
};

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(SelfPlayTest, GamesEndByRule) {
  const AdjudicationSettings settings;  // 600 plies at most
  struct Case {
    std::string fen;
    int plies;
    std::optional<GameVerdict> verdict;
  };
  const Case cases[] = {
    {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", 4, GameVerdict{-1, GameEnd::Checkmate}},
    {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", 4, GameVerdict{0, GameEnd::Stalemate}},
    {"8/8/4k3/8/8/3NK3/8/8 w - - 0 60", 4, GameVerdict{0, GameEnd::NoMatingMaterial}},
    {"8/8/4k3/8/8/3RK3/8/8 w - - 100 90", 4, GameVerdict{0, GameEnd::FiftyMoves}},
    {"8/8/4k3/8/8/3RK3/8/8 w - - 99 90", 4, std::nullopt},
    {START_FEN, 600, GameVerdict{0, GameEnd::PlyLimit}},
    {START_FEN, 599, std::nullopt},
  };
  for (const Case& c : cases) {
    StateInfo st;
    Position pos;
    ASSERT_FALSE(pos.set_from_fen(c.fen, false, st)) << c.fen;
    EXPECT_EQ(Adjudicator(settings).before_search(pos, c.plies), c.verdict) << c.fen;
  }
}

// Sequences of search scores, each given from White's point of view on
// alternating sides to move, fed to a fresh adjudicator: the ply at which
// it settles the game, and how.
TEST_F(SelfPlayTest, GamesEndWhenTheScoresAgreeLongEnough) {
  AdjudicationSettings settings;
  settings.win_score = 2000, settings.win_plies = 4;
  settings.draw_score = 30, settings.draw_plies = 6, settings.draw_min_ply = 40;
  struct Case {
    const char* what;
    int first_ply;  // game ply of the first score (even: White to move)
    std::vector<Value> white_scores;
    int settled_at;  // index of the score that settles the game, -1: none
    GameVerdict verdict;
  };
  const Case cases[] = {
    {"Black wins after the streak restarts", 20, {-2500, 1999, -2000, -2100, -2200, -2300}, 5, {-1, GameEnd::WinAdjudication}},
    {"White wins at the fourth score", 21, {2000, 2500, 9000, 3000}, 3, {1, GameEnd::WinAdjudication}},
    {"alternating winners never settle", 20, {3000, -3000, 3000, -3000, 3000, -3000}, -1, {}},
    {"six small scores from ply 40 draw", 40, {30, -30, 0, 10, -5, 30}, 5, {0, GameEnd::DrawAdjudication}},
    {"a larger score breaks the streak", 40, {0, 0, 0, 31, 0, 0, 0, 0, 0, 0}, 9, {0, GameEnd::DrawAdjudication}},
    {"small scores before ply 40 do not count", 36, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 9, {0, GameEnd::DrawAdjudication}},
  };
  for (const Case& c : cases) {
    Adjudicator adjudicator(settings);
    int settled_at = -1;
    std::optional<GameVerdict> verdict;
    for (std::size_t i = 0; i < c.white_scores.size() && !verdict; ++i) {
      const int ply = c.first_ply + int(i);
      StateInfo st;
      Position pos;
      const std::string fen = std::string("4k3/8/8/8/8/8/8/4K2R ") + (ply % 2 ? "b" : "w") + " K - 0 " +
                              std::to_string(ply / 2 + 1);
      ASSERT_FALSE(pos.set_from_fen(fen, false, st));
      ASSERT_EQ(pos.game_ply(), ply);
      verdict = adjudicator.after_search(pos, ply % 2 ? -c.white_scores[i] : c.white_scores[i]);
      if (verdict) settled_at = int(i);
    }
    EXPECT_EQ(settled_at, c.settled_at) << c.what;
    if (c.settled_at >= 0) {
      EXPECT_EQ(verdict, c.verdict) << c.what;
    }
  }
}

TEST_F(SelfPlayTest, LopsidedOpeningsFailTheBalanceCheck) {
  Engine engine;
  OpeningSettings settings;
  settings.check_nodes = 3000;
  EXPECT_TRUE(is_balanced(engine, {START_FEN, false}, settings));
  EXPECT_FALSE(is_balanced(engine, {"rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false}, settings));
  EXPECT_FALSE(is_balanced(engine, {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNB1KBNR w KQkq - 0 1", false}, settings));
}

TEST_F(SelfPlayTest, ShortRunWritesLegalGamesWithTrainingPositionsOnlyWhereAllowed) {
  GeneratorSettings settings;
  settings.threads = 1;
  settings.hash_mb = 1;
  settings.seed = 11;
  settings.target_games = 3;
  settings.play.nodes = NodeBudget::hard_only(300);
  settings.openings.chess960_percent = 50;
  settings.openings.check_nodes = 300;
  const std::string first = temp_file("self_play_a"), second = temp_file("self_play_b");

  std::atomic<bool> stop{false};
  settings.out_file = first;
  GeneratorProgress reported;
  const GeneratorProgress done = DataGenerator(settings).run(stop, [&](const GeneratorProgress& p) { reported = p; });
  EXPECT_EQ(done.games.games, 3u);
  EXPECT_EQ(reported.games.games, 3u);

  std::uint64_t positions = 0;
  std::map<int, int> results;
  GameReader reader(first);
  GameRecord game;
  while (reader.next(game)) {
    ++results[game.result];
    // The reader replays the moves with the legality check; every scored
    // position is quiet: not in check, best move (the one played) neither a
    // capture nor a promotion.
    replay_game(game, [&](const TrainingPosition& tp) {
      ++positions;
      EXPECT_FALSE(tp.pos.checkers()) << tp.pos.fen();
      EXPECT_FALSE(tp.pos.is_capture(tp.move)) << tp.pos.fen();
      EXPECT_NE(tp.move.kind(), PROMOTION) << tp.pos.fen();
      EXPECT_LE(std::abs(tp.score), SCORE_LIMIT);
    });
    // Positions are skipped exactly when the rules say so.
    std::deque<StateInfo> states(1);
    Position pos;
    pos.set_from_fen(game.start_fen, game.chess960, states.back());
    for (const GameRecord::Entry& e : game.entries) {
      const bool quiet = !pos.checkers() && !pos.is_capture(e.move) && e.move.kind() != PROMOTION;
      EXPECT_EQ(e.score != SCORE_SKIP, quiet) << pos.fen();
      states.emplace_back();
      pos.do_move(e.move, states.back());
    }
  }
  EXPECT_FALSE(reader.truncated());
  EXPECT_EQ(positions, done.games.positions);
  EXPECT_GT(positions, 0u);

  // The same seed gives the same file.
  settings.out_file = second;
  DataGenerator(settings).run(stop, nullptr);
  EXPECT_EQ(file_bytes(first), file_bytes(second));

  for (const std::string& file : {first, second}) {
    fs::remove(file);
    fs::remove(manifest_path(file));
  }
}
