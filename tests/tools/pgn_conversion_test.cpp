// Games from PGN files as training data: SAN moves, the PGN reader, scores in
// move comments, and the conversion of a real match of our own engine.
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bitboard.h"
#include "core/movegen.h"
#include "core/position.h"
#include "search/search_info.h"
#include "training/game_records.h"
#include "training/pgn_conversion.h"
#include "training/pgn_reader.h"
#include "training/san.h"

using namespace Tarnwick;
using namespace Tarnwick::Training;

namespace {

// Checks the path from PGN text to training records in stages, then as a whole: SAN parsing and
// writing, score comments, the game reader, and last pgn_to_record on a fixture file. The fixture
// class runs the board initialisation once, ahead of the tests that set up positions. Both SAN
// tests walk one shared table, the first for its expected moves, the second for its positions
// alone. The last test replays each record on its own board, so scores are judged in the position
// before the move.
class PgnConversion : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_bitboards();
    Position::init();
  }
};

struct SanCase {
  const char* fen;
  bool chess960;
  const char* san;
  const char* uci;  // "" when the SAN names no single legal move
};

// Knights on b1 and f3 both reach d2, so a bare "Nd2" must give no move, while a file or rank
// letter settles it. Castling is expected as e1g1 in standard chess but as king to rook square,
// such as b1h1, in Chess960.
const SanCase SAN_CASES[] = {
    {START_FEN, false, "Nf3", "g1f3"},
    {START_FEN, false, "e4", "e2e4"},
    {START_FEN, false, "Ke2", ""},
    {START_FEN, false, "xyz", ""},
    {"4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1", false, "Nbd2", "b1d2"},
    {"4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1", false, "Nfd2", "f3d2"},
    {"4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1", false, "Nd2", ""},
    {"4k3/8/8/8/8/1N6/8/1N2K3 w - - 0 1", false, "N1d2", "b1d2"},
    {"4k3/8/8/8/8/1N6/8/1N2K3 w - - 0 1", false, "N3d2", "b3d2"},
    {"8/4P2k/8/8/8/8/8/4K3 w - - 0 1", false, "e8=Q", "e7e8q"},
    {"8/4P2k/8/8/8/8/8/4K3 w - - 0 1", false, "e8N", "e7e8n"},
    {"3r3k/4P3/8/8/8/8/8/4K3 w - - 0 1", false, "exd8=Q+", "e7d8q"},
    {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", false, "exd6", "e5d6"},
    {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "O-O", "e1g1"},
    {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "0-0-0", "e1c1"},
    {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", false, "O-O-O!?", "e8c8"},
    {"rk5r/8/8/8/8/8/8/RK5R w HAha - 0 1", true, "O-O", "b1h1"},
    {"rk5r/8/8/8/8/8/8/RK5R w HAha - 0 1", true, "O-O-O", "b1a1"},
};

TEST_F(PgnConversion, SanNamesTheLegalMove) {
  for (const SanCase& c : SAN_CASES) {
    StateInfo st;
    Position pos;
    // set_from_fen returns something that tests true on an error, hence ASSERT_FALSE for a good
    // FEN.
    ASSERT_FALSE(pos.set_from_fen(c.fen, c.chess960, st)) << c.fen;
    const Move m = parse_san(pos, c.san);
    EXPECT_EQ(m == MOVE_NONE ? "" : format_move(m, c.chess960), c.uci) << c.fen << " " << c.san;
  }
}

TEST_F(PgnConversion, WrittenSanReadsBackAsTheSameMove) {
  for (const SanCase& c : SAN_CASES) {
    StateInfo st;
    Position pos;
    ASSERT_FALSE(pos.set_from_fen(c.fen, c.chess960, st));
    // Covers each legal move of the position, so to_san has to add the file or rank where two
    // pieces share a target; a plain "Nd2" for b1d2 would read back as MOVE_NONE.
    for (Move m : MoveList(pos)) EXPECT_EQ(parse_san(pos, to_san(pos, m)), m) << c.fen << " " << to_san(pos, m);
  }
}

TEST_F(PgnConversion, CommentScores) {
  struct Case {
    const char* comment;
    bool scored, mate;
    double pawns;
    int mate_moves;
  };
  // The sign of a mate goes into mate_moves, so "-M3" gives -3 and pawns stays 0. A leading number
  // is not enough for a score: "12 moves of theory" has none.
  const Case cases[] = {
      {"+0.35/12 0.123s", true, false, 0.35, 0},     {"-1.20/15 1.100s, seldepth=20", true, false, -1.2, 0},
      {"0.00/1 0.001s", true, false, 0.0, 0},        {"+M5/20 0.200s", true, true, 0, 5},
      {"-M3/9 0.050s", true, true, 0, -3},           {"book", false, false, 0, 0},
      {"", false, false, 0, 0},                      {"12 moves of theory", false, false, 0, 0},
      // A mate distance too large for an int (it threw out of the converter).
      {"+M99999999999/5 0.1s", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto score = read_comment_score(c.comment);
    ASSERT_EQ(score.has_value(), c.scored) << c.comment;
    // Absence was expected here, and the optional must not be dereferenced when empty.
    if (!score) continue;
    EXPECT_EQ(score->mate, c.mate) << c.comment;
    EXPECT_DOUBLE_EQ(score->pawns, c.pawns) << c.comment;
    EXPECT_EQ(score->mate_moves, c.mate_moves) << c.comment;
  }
  // A pawn count beyond the range of a double (it threw too).
  EXPECT_FALSE(read_comment_score("+" + std::string(400, '9') + ".5/12 0.1s"));

  // A mate farther than the search's longest line counts as that far (the
  // ply count of a distance near the int limit overflowed).
  Position pos;
  StateInfo st;
  ASSERT_FALSE(pos.set_from_fen(START_FEN, false, st));
  // Two billion moves would be about four billion plies, above the 2147483647 limit of a 32-bit
  // int. The result must stop at the bound and keep its sign.
  EXPECT_EQ(internal_score(CommentScore{true, 0, 2000000000}, pos), SCORE_MATE_BOUND);
  EXPECT_EQ(internal_score(CommentScore{true, 0, -2000000000}, pos), -SCORE_MATE_BOUND);
}

TEST_F(PgnConversion, ReaderSkipsVariationsNagsAndMoveNumbers) {
  std::istringstream in(
      "[Event \"t\"]\n[Result \"1-0\"]\n\n1. e4 {+0.30/10 0.1s} e5 $1 {-0.25/11 0.1s} (1... c5 {side line} 2. Nf3)\n"
      "2.Nf3 {book} 2... Nc6 ; a rest-of-line comment\n3. Bb5 1-0\n\n"
      "[Event \"second\"]\n\n1. d4 d5 1/2-1/2\n");
  PgnReader reader(in);
  const auto first = reader.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->tags.at("Event"), "t");
  EXPECT_EQ(first->result, "1-0");
  std::vector<std::string> sans;
  for (const auto& m : first->moves) sans.push_back(m.san);
  // The "c5" and the second "Nf3" of the bracketed variation must not appear, and "2.Nf3" without
  // a space must still split into number and move.
  EXPECT_EQ(sans, (std::vector<std::string>{"e4", "e5", "Nf3", "Nc6", "Bb5"}));
  EXPECT_EQ(first->moves[0].comment, "+0.30/10 0.1s");
  // The $1 between e5 and its comment must not detach the comment, nor may the later "side line"
  // replace it.
  EXPECT_EQ(first->moves[1].comment, "-0.25/11 0.1s");
  EXPECT_EQ(first->moves[2].comment, "book");
  const auto second = reader.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->number, 2);
  EXPECT_EQ(second->line, 8);
  EXPECT_EQ(second->moves.size(), 2u);
  EXPECT_FALSE(reader.next());
}

TEST_F(PgnConversion, MalformedGamesAreReportedWithGameAndMove) {
  const std::pair<const char*, const char*> cases[] = {
      {"[Event \"a\"]\n\n1. e4 e5 1-0\n\n[Event \"b\"]\n\n1. e4 {unclosed\n", "unterminated comment"},
      {"1. e4 e5 1-0\n\n[Event \"b\"]\n\n1. e4 e5\n", "game 2 (line 3): the game has no result at its end"},
      {"1. e4 e5\n[Event \"b\"]\n1. d4 1-0\n", "game 1 (line 1): the game has no result before the next game's tags"},
      {"1. e4 e5 2. Nf6 1-0\n", "game 1 (line 1): move 2 (White) 'Nf6' is not a legal move here"},
      {"[FEN \"8/8/8/8/8/8/8/8 w - - 0 1\"]\n\n1. e4 1-0\n", "game 1 (line 1): bad FEN tag"},
  };
  for (const auto& [text, message] : cases) {
    std::istringstream in(text);
    PgnReader reader(in);
    // Reading and conversion share one try block, since either may reject the input. The loop runs
    // on to the end because a fault can sit in the second game, after a valid first one.
    try {
      while (auto game = reader.next()) pgn_to_record(*game);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const PgnError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

// A real match of our engine (tools/match --pgn, two games at 1000 nodes):
// every game converts, the moves replay to the recorded result, and every
// kept score reads back as the centipawns of its comment.
TEST_F(PgnConversion, MatchOfOurEngineConvertsToItsScoresAndResults) {
  std::ifstream in(VELMORA_FIXTURES_DIR "/velmora_match.pgn");
  ASSERT_TRUE(in);
  PgnReader reader(in);
  int games = 0, scored = 0;
  while (auto game = reader.next()) {
    ++games;
    const GameRecord record = pgn_to_record(*game);
    ASSERT_EQ(record.entries.size(), game->moves.size());
    EXPECT_EQ(record.result, game->result == "1-0" ? 1 : game->result == "0-1" ? -1 : 0);

    // A deque keeps earlier elements in place when it grows at the end, so references to older
    // states stay valid during the replay; a vector could move them.
    std::deque<StateInfo> states(1);
    Position pos;
    ASSERT_FALSE(pos.set_from_fen(record.start_fen, record.chess960, states.back()));
    for (std::size_t i = 0; i < record.entries.size(); ++i) {
      const auto& entry = record.entries[i];
      const auto comment = read_comment_score(game->moves[i].comment);
      // Must be worked out before do_move, as it asks about the position in which the move is
      // chosen. Such entries carry SCORE_SKIP even when their comment has a score.
      const bool filtered = pos.checkers() || pos.is_capture(entry.move) || entry.move.kind() == PROMOTION;
      if (!comment || filtered) {
        EXPECT_EQ(entry.score, SCORE_SKIP) << game->moves[i].san;
      } else if (!comment->mate) {
        ++scored;
        // Compared without a sign change, so "+0.35" must come back as 35 within one centipawn.
        // Unfiltered mate scores are neither compared nor counted.
        EXPECT_NEAR(to_centipawns(entry.score, pos), comment->pawns * 100, 1.0) << game->moves[i].comment;
      }
      states.emplace_back();
      pos.do_move(entry.move, states.back());
    }
    // A decisive game that ended on the board ends in mate.
    if (record.result && game->tags["Termination"] == "normal") {
      EXPECT_TRUE(MoveList(pos).empty() && pos.checkers());
    }
  }
  EXPECT_EQ(games, 2);
  // Keeps the test from passing when nearly all entries were skipped and hardly a score was
  // compared.
  EXPECT_GT(scored, 40);
}

}  // namespace
