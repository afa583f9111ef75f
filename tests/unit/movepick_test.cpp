#include "search/movepick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "test_positions.h"
#include "zeroed_histories_fixture.h"

using namespace Tarnwick;

namespace {

class MoveSelectorTest : public ZeroedHistoriesTest {
 protected:
  void SetUp() override {
    ZeroedHistoriesTest::SetUp();
    std::memset(cont_tables, 0, sizeof(cont_tables));
    for (int i = 0; i < 6; ++i) cont[i] = &cont_tables[i];
  }

  std::vector<std::string> drain(MoveSelector& ms) const {
    std::vector<std::string> out;
    for (Move m; (m = ms.next_move()) != MOVE_NONE;) out.push_back(square_name(m.from_sq()) + square_name(m.to_sq()));
    return out;
  }

  std::vector<std::string> main_order(Move tt, Depth depth, int ply = 6) {
    MoveSelector ms(pos, tt, depth, &hist->quiet, &hist->early_ply, &hist->capture, cont, shared.get(), ply);
    return drain(ms);
  }

  HistoryEntry& quiet(const std::string& m) { return hist->quiet[pos.side_to_move()][mv(m).raw()]; }

  PieceToHistory cont_tables[6];
  const PieceToHistory* cont[6];
};

using Order = std::vector<std::string>;

}  // namespace

// Where a move comes out of an order (its size when it does not).
std::size_t place(const Order& order, const std::string& move) {
  return std::size_t(std::find(order.begin(), order.end(), move) - order.begin());
}

// The rules of the table move, whatever the scores: a legal table move comes
// first and is not repeated, the other moves keep their order; a word that is
// no legal move here is never offered; after skip_quiets no quiet move comes
// out; at depth 0 only the table move and the captures do.
TEST_F(MoveSelectorTest, TableMoveFirstOnceAndTheStageRules) {
  set("7k/8/8/8/1p6/2p5/8/KN6 w - - 0 1");  // one capture (Nxc3) and four quiets
  quiet("b1d2") = 300;
  quiet("a1a2") = -200;
  const Order plain = main_order(MOVE_NONE, 3);
  ASSERT_EQ(plain.size(), MoveList(pos).size());
  for (Move tt : MoveList(pos)) {
    const std::string text = square_name(tt.from_sq()) + square_name(tt.to_sq());
    Order expected = {text};
    for (const std::string& m : plain)
      if (m != text) expected.push_back(m);
    EXPECT_EQ(main_order(tt, 3), expected) << text;
  }
  EXPECT_EQ(main_order(Move(SQ_H1, SQ_H8), 3), plain);
  EXPECT_EQ(main_order(MOVE_NULL, 3), plain);

  MoveSelector ms(pos, mv("a1a2"), 3, &hist->quiet, &hist->early_ply, &hist->capture, cont, shared.get(), 6);
  EXPECT_EQ(ms.next_move(), mv("a1a2"));
  ms.skip_quiets();
  EXPECT_EQ(drain(ms), (Order{"b1c3"}));

  EXPECT_EQ(main_order(mv("b1d2"), 0), (Order{"b1d2", "b1c3"}));
  EXPECT_EQ(main_order(MOVE_NONE, 0), (Order{"b1c3"}));
}

// Quiet moves come out by their histories: the quiet history, and the
// continuation entries of the moves 1, 2, 3, 4 and 6 plies back (not 5).
TEST_F(MoveSelectorTest, QuietsComeOutByTheirHistories) {
  set("7k/8/8/8/8/8/8/KN6 w - - 0 1");  // quiets only: b1d2 b1a3 b1c3 a1a2 a1b2
  const std::vector<std::string> quiets = {"b1d2", "b1a3", "b1c3", "a1a2", "a1b2"};
  std::mt19937 rng(3);
  for (int round = 0; round < 20; ++round) {
    std::vector<int> values = {0, 150, 700, 2200, 5000};
    std::shuffle(values.begin(), values.end(), rng);
    for (std::size_t i = 0; i < quiets.size(); ++i) quiet(quiets[i]) = HistoryEntry(values[i]);
    Order expected = quiets;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const std::string& a, const std::string& b) { return quiet(a) > quiet(b); });
    for (Depth depth : {1, 6}) EXPECT_EQ(main_order(MOVE_NONE, depth), expected) << "depth " << depth;
  }

  for (int back = 0; back < 6; ++back) {
    SetUp();
    set("7k/8/8/8/8/8/8/KN6 w - - 0 1");
    cont_tables[back][W_KNIGHT][make_square(FILE_A, RANK_3)] = 5000;
    EXPECT_EQ(main_order(MOVE_NONE, 4).front() == "b1a3", back != 4) << "continuation " << back + 1 << " back";
  }
}

// Losing captures wait until the quiet moves that look good are done, and a
// quiet move every history condemns waits even for them. Quiet moves onto a
// square a pawn attacks come after the safe ones of equal history.
TEST_F(MoveSelectorTest, BadCapturesAndCondemnedOrThreatenedQuietsGoLate) {
  // Nxc3 loses the knight to b4xc3; the pawns also hit a3 and d2.
  set("6k1/8/8/8/1p6/2p5/8/KN5R w - - 0 1");
  const Order order = main_order(MOVE_NONE, 3);
  ASSERT_EQ(order.size(), MoveList(pos).size());
  const std::size_t last_safe = std::max({place(order, "a1a2"), place(order, "h1h2"), place(order, "h1c1")});
  EXPECT_LT(last_safe, place(order, "b1c3"));
  EXPECT_LT(last_safe, place(order, "b1a3"));
  EXPECT_LT(last_safe, place(order, "b1d2"));

  quiet("a1a2") = -QUIET_HISTORY_BOUND;
  shared->pawn_row(pos.pawn_key())[W_KING][make_square(FILE_A, RANK_2)] = -PAWN_HISTORY_BOUND;
  for (auto& table : cont_tables) table[W_KING][make_square(FILE_A, RANK_2)] = -CONTINUATION_HISTORY_BOUND;
  const Order condemned = main_order(MOVE_NONE, 3);
  EXPECT_GT(place(condemned, "a1a2"), place(condemned, "b1c3"));
  EXPECT_LT(place(condemned, "h1h2"), place(condemned, "b1c3"));
}

// A capture that gives up a little material (bishop for knight) comes before
// every quiet move with the best capture history and after all of them with
// the worst; ProbCut offers exactly the captures that pass its exchange
// threshold, a tactical table move first and never a quiet one.
TEST_F(MoveSelectorTest, CaptureHistoryDecidesAnEvenExchangeAndProbCutFollowsTheExchange) {
  set("7k/8/8/4p3/3n4/8/1B6/K7 w - - 0 1");
  HistoryEntry& ch = hist->capture[W_BISHOP][make_square(FILE_D, RANK_4)][KNIGHT];
  ch = CAPTURE_HISTORY_BOUND;
  Order order = main_order(MOVE_NONE, 3);
  EXPECT_EQ(order.front(), "b2d4");
  ch = -CAPTURE_HISTORY_BOUND;
  order = main_order(MOVE_NONE, 3);
  EXPECT_EQ(order.back(), "b2d4");
  EXPECT_EQ(order.size(), MoveList(pos).size());

  auto probcut = [&](Move tt, Value threshold) {
    MoveSelector ms(pos, tt, threshold, &hist->capture);
    return drain(ms);
  };
  EXPECT_EQ(probcut(mv("b2d4"), 500), (Order{"b2d4"}));
  EXPECT_EQ(probcut(mv("b2c3"), -1000), (Order{"b2d4"}));  // a quiet table move is not offered

  set("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  Move captures[MAX_MOVES];
  const Move* end = generate_captures(pos, captures);
  for (Value threshold : {-1000, -300, -1, 0, 1, 200, 500, 1000}) {
    std::set<std::string> passing;
    for (const Move* m = captures; m != end; ++m)
      if (pos.see_ge(*m, threshold)) passing.insert(square_name(m->from_sq()) + square_name(m->to_sq()));
    const Order offered = probcut(MOVE_NONE, threshold);
    EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), passing) << "threshold " << threshold;
    EXPECT_EQ(offered.size(), passing.size()) << "threshold " << threshold;
  }
}

// In check: the table move, then the captures by the value of the captured
// piece, then the other evasions by quiet history plus the continuation
// entry of the move one ply back.
TEST_F(MoveSelectorTest, EvasionsCapturesFirstThenHistory) {
  set("7k/8/8/8/4r3/8/3N4/4Kn2 w - - 0 1");
  quiet("e1f2") = 100;
  quiet("e1d1") = 50;
  EXPECT_EQ(main_order(MOVE_NONE, 5), (Order{"d2e4", "e1f1", "e1f2", "e1d1"}));
  cont_tables[0][W_KING][SQ_D1] = 51;
  EXPECT_EQ(main_order(mv("e1f2"), 0), (Order{"e1f2", "d2e4", "e1f1", "e1d1"}));
  EXPECT_EQ(main_order(mv("e1f1"), 5), (Order{"e1f1", "d2e4", "e1d1", "e1f2"}));
}

// With no history at all, a checking move that keeps its piece comes first;
// one that hangs the piece gets no such lift. Within the first plies of the
// search the early-ply history lifts a quiet move; past them it does not.
TEST_F(MoveSelectorTest, SafeChecksAndTheEarlyPlyHistoryLiftQuiets) {
  set("kr6/8/8/3N4/8/8/8/K7 w - - 0 1");  // Nc7+ is safe, Nb6+ hangs to the rook
  const Order order = main_order(MOVE_NONE, 20);
  EXPECT_EQ(order.front(), "d5c7");
  quiet("d5b6") = -1;
  EXPECT_EQ(main_order(MOVE_NONE, 20).back(), "d5b6");

  set("7k/8/8/8/8/8/8/KN6 w - - 0 1");  // in generation order b1d2 comes first
  hist->early_ply[2][mv("b1c3").raw()] = 100;
  hist->early_ply[EARLY_PLY_COUNT - 1][mv("b1c3").raw()] = 100;
  EXPECT_EQ(main_order(MOVE_NONE, 20, 2).front(), "b1c3");
  EXPECT_EQ(main_order(MOVE_NONE, 20, EARLY_PLY_COUNT - 1).front(), "b1c3");
  EXPECT_EQ(main_order(MOVE_NONE, 20, EARLY_PLY_COUNT).front(), "b1d2");
  EXPECT_EQ(main_order(MOVE_NONE, 20, 3).front(), "b1d2");  // the entry of another ply
}

// Whatever the histories say: every legal move comes out of the selector
// exactly once (nothing twice), with a legal table move first.
TEST_F(MoveSelectorTest, EveryLegalMoveComesOutOnceWithTheTableMoveFirst) {
  std::mt19937 rng(5);
  auto noise = [&](int bound) { return HistoryEntry(int(rng() % unsigned(2 * bound + 1)) - bound); };
  for (const auto& [fen, chess960] : TestPositions::random_play_positions(6, 21)) {
    ASSERT_FALSE(pos.set_from_fen(fen, chess960, st)) << fen;
    for (auto& entry : hist->quiet[pos.side_to_move()]) entry = noise(QUIET_HISTORY_BOUND);
    for (auto& row : hist->capture)
      for (auto& cell : row)
        for (auto& entry : cell) entry = noise(CAPTURE_HISTORY_BOUND);
    for (auto& table : cont_tables)
      for (auto& row : table)
        for (auto& entry : row) entry = noise(CONTINUATION_HISTORY_BOUND);

    const MoveList legal(pos);
    std::vector<Move> table_moves = {MOVE_NONE};
    if (legal.size() > 0) table_moves.push_back(legal.moves[rng() % legal.size()]);
    for (Move tt : table_moves)
      for (Depth depth : {1, 4, 12}) {
        MoveSelector ms(pos, tt, depth, &hist->quiet, &hist->early_ply, &hist->capture, cont, shared.get(), 3);
        std::vector<Move> out;
        for (Move m; (m = ms.next_move()) != MOVE_NONE;) out.push_back(m);
        SCOPED_TRACE(testing::Message() << fen << " depth " << depth);
        std::set<int> distinct;
        for (Move m : out) distinct.insert(m.raw());
        EXPECT_EQ(distinct.size(), out.size());
        std::size_t legal_seen = 0;
        for (Move m : out) legal_seen += legal.contains(m);
        EXPECT_EQ(legal_seen, legal.size());
        for (Move m : legal) EXPECT_TRUE(distinct.count(m.raw())) << square_name(m.from_sq()) << square_name(m.to_sq());
        if (tt != MOVE_NONE) {
          ASSERT_FALSE(out.empty());
          EXPECT_EQ(out.front(), tt);
        }
      }
  }
}

TEST(PartialInsertionSort, SortsOnlyAboveTheLimitAndIsStable) {
  ScoredMove list[] = {{Move(1), -50}, {Move(2), 10}, {Move(3), -90}, {Move(4), 10}, {Move(5), 30}, {Move(6), -20}};
  partial_insertion_sort(list, list + 6, 0);
  std::vector<int> order;
  for (const ScoredMove& sm : list) order.push_back(sm.move.raw());
  // 2, 4 and 5 are inserted in front; the first element always belongs to the prefix.
  EXPECT_EQ(order, (std::vector<int>{5, 2, 4, 1, 3, 6}));
}
