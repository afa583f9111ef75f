// Behaviour of the whole search on small fixed-depth runs through the engine
// facade: mate distances, draws, determinism, legality and score bounds.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bitboard.h"
#include "core/movegen.h"
#include "core/position.h"
#include "search/limits.h"
#include "search/search_info.h"
#include "search/thread.h"
#include "search/worker.h"
#include "uci/engine.h"

namespace Tarnwick {
namespace {

// One full info report, with its texts copied into owned strings so that it stays valid after the
// callback returns.
struct Line {
  int depth;
  Score score;
  std::string bound;
  std::uint64_t multipv;
  std::uint64_t nodes;
  std::string pv;
};

struct Result {
  std::vector<Line> lines;
  std::vector<std::string> no_moves;  // score texts of "no legal move" reports
  std::string bestmove, ponder;
};

// All tests share one engine, so each calls reset_for_new_game before it searches; otherwise an
// earlier search could influence the result.
class SearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The bitboard and position tables are filled before the engine is built, since board code
    // relies on them.
    init_bitboards();
    Position::init();
    engine = new Engine();
  }
  static void TearDownTestSuite() {
    delete engine;
    engine = nullptr;
  }

  // Searches fen (plus moves) to a fixed depth and collects the reports.
  static Result run(const std::string& fen, const std::vector<std::string>& moves, int depth, int multipv = 1) {
    Result r;
    // The callbacks write to the local r by reference, so the search must be over before run
    // returns. Each run installs new callbacks that point to its own r.
    engine->set_on_full_info([&](const Search::InfoFull& i) {
      r.lines.push_back({i.depth, i.score, std::string(i.bound), i.multipv, i.nodes, std::string(i.pv)});
    });
    engine->set_on_no_moves([&](const InfoNoMoves& i) { r.no_moves.push_back(format_score(i.score)); });
    engine->set_on_best_move([&](std::string_view b, std::string_view p) {
      r.bestmove = b;
      r.ponder = p;
    });
    // Set on every run because the option stays on the shared engine: a search with three lines
    // would otherwise carry over to the next caller.
    engine->get_options().get("MultiPV").assign(std::to_string(multipv));

    StateListPtr& states = engine->get_states();
    // get_states returns a reference, so this replaces the engine's own list. The new list starts
    // with one entry, which set_from_fen uses for the root; every move played below adds another.
    states = std::make_unique<StateList>(1);
    Position& pos = engine->get_position();
    // EXPECT rather than ASSERT, here and below, because a fatal assertion needs a function
    // returning void and run returns a Result.
    EXPECT_FALSE(pos.set_from_fen(fen, false, states->back()).has_value()) << fen;
    for (const std::string& text : moves) {
      Move move = MOVE_NONE;
      for (Move m : MoveList(pos))
        if (format_move(m, false) == text) move = m;
      EXPECT_NE(move, MOVE_NONE) << text;
      states->emplace_back();
      pos.do_move(move, states->back());
    }

    Search::LimitsType limits;
    limits.depth = depth;
    limits.start_time = now_ms();
    engine->go(limits);
    // Blocks until the search has finished; only then is r complete and the engine's data free to
    // be read by the test.
    engine->wait_until_idle();
    return r;
  }

  static Engine* engine;
};

Engine* SearchTest::engine = nullptr;

TEST_F(SearchTest, FindsMatesWithTheExactDistance) {
  struct Case {
    const char* fen;
    int mate;  // moves; negative when the side to move is mated
    // Null where the first move is not checked. In the last case h8g8 is Black's only legal move,
    // and the rook then mates on b8.
    const char* first_move;
  };
  // Distances checked independently by exhaustive search.
  const Case cases[] = {
      {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", 1, "a1a8"},
      {"7k/8/8/8/8/8/R7/1R4K1 w - - 0 1", 2, nullptr},
      {"8/8/7k/R7/8/8/8/1R4K1 w - - 0 1", 3, nullptr},
      {"8/8/8/7k/1R6/8/8/R5K1 w - - 0 1", 4, nullptr},
      {"1r4k1/r7/8/8/8/8/8/7K b - - 0 1", 2, nullptr},
      {"7k/R7/8/8/8/8/8/1R4K1 b - - 0 1", -1, "h8g8"},
  };
  for (const Case& c : cases) {
    engine->reset_for_new_game();
    const Result r = run(c.fen, {}, 20);
    ASSERT_FALSE(r.lines.empty()) << c.fen;
    // With a single line per depth, the last report is the final verdict of the search.
    const Line& last = r.lines.back();
    ASSERT_TRUE(last.score.is<Score::Mate>()) << c.fen;
    EXPECT_EQ(format_score(last.score), "mate " + std::to_string(c.mate)) << c.fen;
    EXPECT_EQ(last.bound, "") << c.fen;
    if (c.first_move) {
      EXPECT_EQ(r.bestmove, c.first_move) << c.fen;
    }
  }
}

TEST_F(SearchTest, LosingSideTakesTheRepetitionDraw) {
  // Black is a queen down; the knight's return repeats the position a third time.
  engine->reset_for_new_game();
  // The start position stands on the board at ply 0 and again at ply 4. Seven moves are played
  // here, so f6g8 would bring it back at ply 8 for the third time.
  const Result r = run("4k1n1/8/8/8/8/8/8/3QK1N1 w - - 0 1",
                       {"g1f3", "g8f6", "f3g1", "f6g8", "g1f3", "g8f6", "f3g1"}, 8);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(format_score(r.lines.back().score), "cp 0");
  EXPECT_EQ(r.bestmove, "f6g8");
}

TEST_F(SearchTest, FixedDepthSearchIsReproducible) {
  const char* fen = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";
  engine->reset_for_new_game();
  const Result a = run(fen, {}, 9);
  engine->reset_for_new_game();
  const Result b = run(fen, {}, 9);
  ASSERT_FALSE(a.lines.empty());
  // Equal sizes also prove that b has lines, which the back() calls below need.
  ASSERT_EQ(a.lines.size(), b.lines.size());
  // The node count reveals a difference in the searched tree even when score, line and best move
  // happen to agree.
  EXPECT_EQ(a.lines.back().nodes, b.lines.back().nodes);
  EXPECT_EQ(format_score(a.lines.back().score), format_score(b.lines.back().score));
  EXPECT_EQ(a.lines.back().pv, b.lines.back().pv);
  EXPECT_EQ(a.bestmove, b.bestmove);
}

TEST_F(SearchTest, LinesAreLegalAndScoresInBounds) {
  // In the last position h1g1 is White's only legal move, so the search is asked for three lines
  // where only one exists.
  const char* fens[] = {
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
      "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
      "8/8/8/8/8/6k1/4q3/7K w - - 0 1",
  };
  for (const char* fen : fens) {
    engine->reset_for_new_game();
    const Result r = run(fen, {}, 8, 3);
    ASSERT_FALSE(r.lines.empty()) << fen;

    Search::Worker& w = *engine->get_threads().main_thread()->worker;
    for (const Search::RootMove& rm : w.root_moves) {
      EXPECT_GE(rm.previous_score, -SCORE_INFINITE);
      // A root move still at -SCORE_INFINITE is exempt from the mate bounds; every other score
      // must lie between -SCORE_MATE and SCORE_MATE.
      if (rm.score != -SCORE_INFINITE) {
        EXPECT_GE(rm.score, -SCORE_MATE) << fen;
        EXPECT_LE(rm.score, SCORE_MATE) << fen;
      }
    }

    // Every reported line is playable from the root.
    for (const Line& line : r.lines) {
      StateInfo root_st;
      Position pos;
      pos.set_from_fen(fen, false, root_st);
      // All entries exist before the first move, so those handed to do_move keep their addresses.
      // A line may hold at most 300 moves.
      std::vector<StateInfo> states(300);
      std::size_t ply = 0, start = 0;
      while (start < line.pv.size()) {
        std::size_t end = line.pv.find(' ', start);
        // The last move has no space after it, so its end is the end of the text. For "e2e4 e7e5"
        // start goes 0, 5, 10 and the loop stops, as 10 is past the size of 9.
        if (end == std::string::npos) end = line.pv.size();
        const std::string text = line.pv.substr(start, end - start);
        start = end + 1;
        Move move = MOVE_NONE;
        for (Move m : MoveList(pos))
          if (format_move(m, false) == text) move = m;
        ASSERT_NE(move, MOVE_NONE) << fen << " pv " << line.pv;
        pos.do_move(move, states[ply++]);
      }
    }
    // Later matches overwrite earlier ones, leaving the final report of the best line, whose first
    // move must be the best move announced.
    const Line* first = nullptr;
    for (const Line& line : r.lines)
      if (line.multipv == 1) first = &line;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->pv.substr(0, r.bestmove.size()), r.bestmove) << fen;
  }
}

}  // namespace
}  // namespace Tarnwick
