// Training data files: games written and read back position by position, an
// interrupted file, appending after an interruption, and damaged data.
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bitboard.h"
#include "core/movegen.h"
#include "core/position.h"
#include "training/game_records.h"

using namespace Tarnwick;
using namespace Tarnwick::Training;
namespace fs = std::filesystem;

namespace {

// What the reader should hand out for one recorded position.
struct Expected {
  std::string fen;
  std::int16_t score;
  int result;
  int ply;
};

class GameRecordsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_bitboards();
    Position::init();
  }

  void SetUp() override {
    path = (fs::temp_directory_path() / ("game_records_" + std::to_string(getpid()) + ".vdata")).string();
  }
  void TearDown() override { fs::remove(path); }

  // A game of `plies` legal moves picked by a fixed rule; every third
  // position is marked SKIP. Appends what the reader should yield.
  static GameRecord make_game(const std::string& fen, bool chess960, int result, int plies,
                              std::vector<Expected>& expected) {
    GameRecord game{fen, chess960, result, GameEnd::Unrecorded, {}};
    std::deque<StateInfo> states(1);
    Position pos;
    EXPECT_FALSE(pos.set_from_fen(fen, chess960, states.back()));
    for (int k = 0; k < plies; ++k) {
      const MoveList moves(pos);
      if (moves.empty()) break;
      const Move m = moves.moves[(7 * k + 3) % moves.size()];
      const std::int16_t score = k % 3 == 2 ? SCORE_SKIP : std::int16_t((k % 2 ? -1 : 1) * (100 * k + 17));
      game.entries.push_back({m, score});
      if (score != SCORE_SKIP)
        expected.push_back({pos.fen(), score, pos.side_to_move() == WHITE ? result : -result, pos.game_ply()});
      states.emplace_back();
      pos.do_move(m, states.back());
    }
    return game;
  }

  std::vector<Expected> read_all(std::uint64_t* games = nullptr) const {
    std::vector<Expected> got;
    const std::uint64_t n = for_each_training_position(path, [&](const TrainingPosition& tp) {
      got.push_back({tp.pos.fen(), tp.score, tp.result, tp.ply});
      EXPECT_TRUE(tp.pos.is_legal_move(tp.move));
    });
    if (games) *games = n;
    return got;
  }

  std::string path;
};

void expect_same(const std::vector<Expected>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].fen, want[i].fen) << i;
    EXPECT_EQ(got[i].score, want[i].score) << i;
    EXPECT_EQ(got[i].result, want[i].result) << i;
    EXPECT_EQ(got[i].ply, want[i].ply) << i;
  }
}

const char* const CHESS960_FEN = "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9";

}  // namespace

TEST_F(GameRecordsTest, GamesRoundTripPositionByPosition) {
  std::vector<Expected> expected;
  std::vector<GameRecord> games = {
    make_game(START_FEN, false, 1, 60, expected),
    make_game(CHESS960_FEN, true, -1, 40, expected),
    make_game("8/8/8/4k3/8/8/4P3/4K3 b - - 37 80", false, 0, 25, expected),
    make_game(START_FEN, false, 0, 0, expected),  // a game without moves
  };
  // How each game ended travels in the flags byte beside the Chess960 bit.
  games[0].end = GameEnd::WinAdjudication;
  games[1].end = GameEnd::Checkmate;
  games[2].end = GameEnd::PlyLimit;
  {
    GameWriter writer(path);
    for (const GameRecord& g : games) writer.write(g);
  }

  // The file is the header followed by the blocks, byte for byte.
  std::size_t size = FILE_HEADER_SIZE;
  for (const GameRecord& g : games) size += 1 + g.start_fen.size() + 4 + 4 * g.entries.size();
  EXPECT_EQ(fs::file_size(path), size);

  std::uint64_t n = 0;
  expect_same(read_all(&n), expected);
  EXPECT_EQ(n, games.size());

  GameReader reader(path);
  GameRecord back;
  for (const GameRecord& g : games) {
    ASSERT_TRUE(reader.next(back));
    EXPECT_EQ(back.start_fen, g.start_fen);
    EXPECT_EQ(back.chess960, g.chess960);
    EXPECT_EQ(back.result, g.result);
    EXPECT_EQ(back.end, g.end);
    ASSERT_EQ(back.entries.size(), g.entries.size());
    for (std::size_t i = 0; i < g.entries.size(); ++i) {
      EXPECT_EQ(back.entries[i].move, g.entries[i].move);
      EXPECT_EQ(back.entries[i].score, g.entries[i].score);
    }
  }
  EXPECT_FALSE(reader.next(back));
  EXPECT_FALSE(reader.truncated());
}

// A file cut anywhere inside its last game yields the complete games only,
// and a writer in append mode continues it from the last complete game.
TEST_F(GameRecordsTest, InterruptedFileKeepsCompleteGamesAndCanBeContinued) {
  std::vector<Expected> first, second, third;
  const GameRecord a = make_game(START_FEN, false, 1, 30, first);
  const GameRecord b = make_game(CHESS960_FEN, true, 0, 20, second);
  const GameRecord c = make_game(START_FEN, false, -1, 10, third);
  const std::size_t a_end = FILE_HEADER_SIZE + encode_game(a).size();
  const std::size_t b_size = encode_game(b).size();

  // Cut inside the FEN length, the FEN, the fixed fields and the moves.
  for (std::size_t cut : {std::size_t(1), std::size_t(10), b.start_fen.size() + 3, b_size - 1}) {
    {
      GameWriter writer(path);
      writer.write(a);
      writer.write(b);
    }
    fs::resize_file(path, a_end + cut);

    expect_same(read_all(), first);
    GameReader reader(path);
    GameRecord g;
    EXPECT_TRUE(reader.next(g));
    EXPECT_FALSE(reader.next(g));
    EXPECT_TRUE(reader.truncated()) << cut;
    EXPECT_EQ(reader.valid_length(), a_end);

    {
      GameWriter writer(path, true);
      writer.write(c);
    }
    std::vector<Expected> both = first;
    both.insert(both.end(), third.begin(), third.end());
    expect_same(read_all(), both);
  }

  // An empty file (created, nothing written yet) is started afresh.
  fs::resize_file(path, 0);
  {
    GameWriter writer(path, true);
    writer.write(c);
  }
  expect_same(read_all(), third);
}

TEST_F(GameRecordsTest, DamagedDataIsRejected) {
  {
    std::ofstream out(path, std::ios::binary);
    out << "VMTD\x02\x00\x00\x00";
  }
  EXPECT_THROW(GameReader{path}, TrainingDataError);
  EXPECT_THROW(GameWriter(path, true), TrainingDataError);

  std::vector<Expected> unused;
  GameRecord illegal = make_game(START_FEN, false, 0, 6, unused);
  illegal.entries[4].move = Move(SQ_A1, SQ_H8);
  GameRecord bad_fen = make_game(START_FEN, false, 0, 2, unused);
  bad_fen.start_fen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w KQkq - 0 1";
  GameRecord bad_result = make_game(START_FEN, false, 0, 2, unused);
  bad_result.result = 3;
  GameRecord bad_end = make_game(START_FEN, false, 0, 2, unused);
  bad_end.end = GameEnd(GAME_END_KINDS);  // a kind of ending no writer knows
  for (const GameRecord& g : {illegal, bad_fen, bad_result, bad_end}) {
    {
      GameWriter writer(path);
      writer.write(g);
    }
    EXPECT_THROW(read_all(), TrainingDataError);
  }
}
