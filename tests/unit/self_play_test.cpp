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
#include "training/game_records.h"
#include "training/openings.h"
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

TEST_F(SelfPlayTest, GamesEndByRuleAndByAgreeingScores) {
  const AdjudicationSettings settings;  // win 2000 x6, draw 10 x10 from ply 80, 600 plies
  struct Case {
    std::string fen;
    int plies;
    std::optional<int> result;
  };
  const Case cases[] = {
    {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", 4, -1},  // White is mated
    {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", 4, 0},                                   // stalemate
    {"8/8/4k3/8/8/3NK3/8/8 w - - 0 60", 4, 0},                                  // no mating material
    {"8/8/4k3/8/8/3RK3/8/8 w - - 100 90", 4, 0},                                // fifty moves
    {"8/8/4k3/8/8/3RK3/8/8 w - - 99 90", 4, std::nullopt},
    {START_FEN, 600, 0},                                                        // too long
    {START_FEN, 599, std::nullopt},
  };
  for (const Case& c : cases) {
    StateInfo st;
    Position pos;
    ASSERT_FALSE(pos.set_from_fen(c.fen, false, st)) << c.fen;
    EXPECT_EQ(Adjudicator(settings).before_search(pos, c.plies), c.result) << c.fen;
  }

  // Scores from the side to move's view on alternating sides: Black is
  // winning for six plies, after an interruption of the streak.
  StateInfo st[2];
  Position white_to_move, black_to_move;
  white_to_move.set_from_fen("4k3/8/8/8/8/8/8/4K2R w K - 0 100", false, st[0]);
  black_to_move.set_from_fen("4k3/8/8/8/8/8/8/4K2R b K - 0 100", false, st[1]);
  Adjudicator adjudicator(settings);
  const Value white_view[] = {-2500, -3000, 1999, -2000, -2100, -2200, -2300, -2400, -2500};
  for (int i = 0; i < 9; ++i) {
    const Position& pos = i % 2 ? black_to_move : white_to_move;
    const std::optional<int> r = adjudicator.after_search(pos, i % 2 ? -white_view[i] : white_view[i]);
    EXPECT_EQ(r, i == 8 ? std::optional<int>(-1) : std::nullopt) << i;
  }

  // Ten small scores in a row from ply 80 on make a draw; earlier ones do not count.
  StateInfo early_st, late_st;
  Position early, late;
  early.set_from_fen("4k3/8/8/8/8/8/8/4K2R w K - 0 40", false, early_st);  // ply 78
  late.set_from_fen("4k3/8/8/8/8/8/8/4K2R w K - 0 41", false, late_st);    // ply 80
  Adjudicator drawish(settings);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(drawish.after_search(early, 3), std::nullopt);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(drawish.after_search(late, i % 2 ? -10 : 10), i == 9 ? std::optional<int>(0) : std::nullopt);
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
  settings.play.nodes = 300;
  settings.openings.chess960_percent = 50;
  settings.openings.check_nodes = 300;
  const std::string first = temp_file("self_play_a"), second = temp_file("self_play_b");

  std::atomic<bool> stop{false};
  settings.out_file = first;
  GeneratorProgress reported;
  const GeneratorProgress done = DataGenerator(settings).run(stop, [&](const GeneratorProgress& p) { reported = p; });
  EXPECT_EQ(done.games, 3u);
  EXPECT_EQ(reported.games, 3u);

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
  EXPECT_EQ(positions, done.positions);
  EXPECT_GT(positions, 0u);

  // The same seed gives the same file.
  settings.out_file = second;
  DataGenerator(settings).run(stop, nullptr);
  EXPECT_EQ(file_bytes(first), file_bytes(second));

  fs::remove(first);
  fs::remove(second);
}
