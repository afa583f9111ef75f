// Rule queries of Position against straightforward references: check
// detection, legality of arbitrary move words, static exchange, draws and
// repetitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/movegen.h"
#include "core/position.h"
#include "test_positions.h"

using namespace Tarnwick;

namespace {

class RulesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_bitboards();
    Position::init();
  }
};

// Squares attacked by colour c for the given occupancy, by walking rays.
Bitboard attackers_by_walking(const Position& pos, Square target, Bitboard occupied, Color c) {
  Bitboard result = 0;
  for (Bitboard b = pos.pieces_by_color(c) & occupied; b;) {
    const Square s = pop_lsb(b);
    const PieceType pt = type_of(pos.piece_on(s));
    const int df = int(file_of(target)) - int(file_of(s)), dr = int(rank_of(target)) - int(rank_of(s));
    bool hits = false;
    if (pt == PAWN)
      hits = (df == 1 || df == -1) && dr == (c == WHITE ? 1 : -1);
    else if (pt == KNIGHT)
      hits = (std::abs(df) == 1 && std::abs(dr) == 2) || (std::abs(df) == 2 && std::abs(dr) == 1);
    else if (pt == KING)
      hits = std::max(std::abs(df), std::abs(dr)) == 1;
    else {
      const bool straight = df == 0 || dr == 0, diagonal = std::abs(df) == std::abs(dr);
      const bool shape = (df || dr) && ((pt != BISHOP && straight) || (pt != ROOK && diagonal));
      if (shape) {
        const int sf = (df > 0) - (df < 0), sr = (dr > 0) - (dr < 0);
        hits = true;
        for (int f = file_of(s) + sf, r = rank_of(s) + sr; make_square(File(f), Rank(r)) != target; f += sf, r += sr)
          if (occupied & square_bb(make_square(File(f), Rank(r)))) hits = false;
      }
    }
    if (hits) result |= square_bb(s);
  }
  return result;
}

// Exchange value of a normal move by the classic swap list: each side
// recaptures with its least valuable attacker or stops; pinned pieces are left
// out while their pinner stands, and the king captures only onto a square the
// other side no longer attacks.
int swap_list_value(const Position& pos, Move m) {
  const Square from = m.from_sq(), to = m.to_sq();
  Bitboard occupied = pos.pieces() & ~square_bb(from) & ~square_bb(to);
  int gain[40], d = 0;
  gain[0] = piece_value[pos.piece_on(to)];
  int on_square = piece_value[pos.piece_on(from)];
  Color stm = pos.side_to_move();
  while (true) {
    stm = opponent(stm);
    Bitboard mine = attackers_by_walking(pos, to, occupied, stm);
    if (!mine) break;
    if (pos.pinners(opponent(stm)) & occupied) mine &= ~pos.blockers_for_king(stm);
    if (!mine) break;
    Square best = NO_SQUARE;
    for (PieceType pt : {PAWN, KNIGHT, BISHOP, ROOK, QUEEN, KING})
      if (Bitboard b = mine & pos.pieces(stm, pt)) {
        best = lsb(b);
        break;
      }
    if (type_of(pos.piece_on(best)) == KING && attackers_by_walking(pos, to, occupied, opponent(stm))) break;
    ++d;
    gain[d] = on_square - gain[d - 1];
    on_square = piece_value[pos.piece_on(best)];
    occupied &= ~square_bb(best);
  }
  while (d > 0) {
    gain[d - 1] = -std::max(-gain[d - 1], gain[d]);
    --d;
  }
  return gain[0];
}

}  // namespace

TEST_F(RulesTest, GivesCheckMatchesTheBoardAfterTheMove) {
  int checks = 0;
  for (const auto& [fen, chess960] : TestPositions::random_play_positions(40, 11)) {
    Position pos;
    StateInfo st, next;
    ASSERT_FALSE(pos.set_from_fen(fen, chess960, st));
    for (Move m : MoveList(pos)) {
      const bool predicted = pos.gives_check(m);
      const Color us = pos.side_to_move();
      pos.do_move(m, next);
      const bool actual = pos.attackers_to(pos.king_square(opponent(us))) & pos.pieces_by_color(us);
      pos.undo_move(m);
      EXPECT_EQ(predicted, actual) << fen << " " << m.raw();
      checks += actual;
    }
  }
  EXPECT_GT(checks, 50);  // the sample really contains checking moves
}

TEST_F(RulesTest, IsLegalMoveAcceptsExactlyTheGeneratedMoves) {
  for (const auto& [fen, chess960] : TestPositions::random_play_positions(5, 12)) {
    Position pos;
    StateInfo st;
    ASSERT_FALSE(pos.set_from_fen(fen, chess960, st));
    MoveList legal(pos);
    int accepted = 0;
    for (int w = 0; w < 65536; ++w) {
      const Move m{std::uint16_t(w)};
      const bool ok = pos.is_legal_move(m);
      accepted += ok;
      if (ok != legal.contains(m)) {
        ADD_FAILURE() << fen << " word " << w << " accepted " << ok;
        return;
      }
    }
    EXPECT_EQ(accepted, int(legal.size())) << fen;
  }
}

TEST_F(RulesTest, SeeGeAgreesWithTheSwapList) {
  int compared = 0;
  for (const auto& [fen, chess960] : TestPositions::random_play_positions(40, 13)) {
    Position pos;
    StateInfo st;
    ASSERT_FALSE(pos.set_from_fen(fen, chess960, st));
    for (Move m : MoveList(pos)) {
      if (m.kind() != NORMAL) {
        EXPECT_TRUE(pos.see_ge(m, 0));
        EXPECT_FALSE(pos.see_ge(m, 1));
        continue;
      }
      const int value = swap_list_value(pos, m);
      for (int t : {-2538, -1277, -826, -209, -1, 0, 1, 208, 209, 573, 781, 1276, 2538})
        EXPECT_EQ(pos.see_ge(m, t), value >= t) << fen << " move " << m.raw() << " threshold " << t;
      EXPECT_TRUE(pos.see_ge(m, value));
      EXPECT_FALSE(pos.see_ge(m, value + 1));
      ++compared;
    }
  }
  EXPECT_GT(compared, 5000);
}

TEST_F(RulesTest, IsTacticalClassifiesMoveKinds) {
  Position pos;
  StateInfo st;
  ASSERT_FALSE(pos.set_from_fen("r3k2r/1P6/8/3pP3/8/8/8/R3K2R w KQkq d6 0 1", false, st));
  const Square e1 = 4, a1 = 0, h1 = 7, a8 = 56, b8 = 57, b7 = 49, e5 = 36, d6 = 43, e6 = 44, a7 = 48;
  EXPECT_TRUE(pos.is_tactical(Move(a1, a8)));                                 // rook takes rook
  EXPECT_FALSE(pos.is_tactical(Move(a1, a7)));                                // quiet
  EXPECT_TRUE(pos.is_tactical(Move::make<EN_PASSANT>(e5, d6)));               // en passant
  EXPECT_FALSE(pos.is_tactical(Move(e5, e6)));                                // push
  EXPECT_TRUE(pos.is_tactical(Move::make<PROMOTION>(b7, a8, KNIGHT)));        // capturing promotion
  EXPECT_TRUE(pos.is_tactical(Move::make<PROMOTION>(b7, b8, QUEEN)));         // queen promotion
  EXPECT_FALSE(pos.is_tactical(Move::make<PROMOTION>(b7, b8, ROOK)));         // quiet under-promotion
  EXPECT_FALSE(pos.is_tactical(Move::make<CASTLING>(e1, h1)));                // castling
}

TEST_F(RulesTest, DrawsByRuleAndRepetition) {
  Position pos;
  StateInfo st;
  // Fifty-move rule, but not when the side to move is mated.
  ASSERT_FALSE(pos.set_from_fen("7k/8/6K1/8/8/8/8/1Q6 b - - 100 80", false, st));
  EXPECT_TRUE(pos.is_draw(0));
  ASSERT_FALSE(pos.set_from_fen("7k/6Q1/6K1/8/8/8/8/8 b - - 100 80", false, st));
  EXPECT_FALSE(pos.is_draw(0));
  ASSERT_FALSE(pos.set_from_fen("7k/8/6K1/8/8/8/8/1Q6 b - - 99 80", false, st));
  EXPECT_FALSE(pos.is_draw(0));

  // Knights out and back: the start position repeats after four plies.
  std::deque<StateInfo> states(1);
  ASSERT_FALSE(pos.set_from_fen(START_FEN, false, states.back()));
  const Square g1 = 6, f3 = 21, g8 = 62, f6 = 45;
  const Move path[] = {Move(g1, f3), Move(g8, f6), Move(f3, g1), Move(f6, g8)};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(pos.upcoming_repetition(10)) << "only " << i << " plies";  // fewer than 3 reversible plies
    states.emplace_back();
    pos.do_move(path[i], states.back());
  }
  // After g1f3 g8f6 f3g1, black can return to the start position.
  EXPECT_TRUE(pos.upcoming_repetition(4));   // inside the search tree
  EXPECT_FALSE(pos.upcoming_repetition(3));  // at or before the root: needs an earlier repetition
  states.emplace_back();
  pos.do_move(path[3], states.back());
  EXPECT_EQ(pos.state()->repetition, 4);
  EXPECT_TRUE(pos.is_draw(5));
  EXPECT_FALSE(pos.is_draw(4));
  for (int i = 0; i < 4; ++i) {
    states.emplace_back();
    pos.do_move(path[i], states.back());
  }
  EXPECT_EQ(pos.state()->repetition, -4);  // the earlier occurrence was itself a repetition
  EXPECT_TRUE(pos.is_draw(0));
}

// A repetition is the same position with the same rights: the same board
// with castling or en-passant rights lost since is a new position. A null
// move ends the stretch a repetition is looked for in, since the positions
// before it were not reached by moves.
TEST_F(RulesTest, RepetitionsNeedTheSameRightsAndStopAtANullMove) {
  auto text_to_move = [](const Position& pos, const std::string& text) {
    for (Move m : MoveList(pos))
      if (square_name(m.from_sq()) + square_name(m.to_sq()) == text) return m;
    ADD_FAILURE() << "no legal move " << text << " in " << pos.fen();
    return MOVE_NONE;
  };
  const struct Case {
    const char* what;
    const char* fen;
    // Played in turn; "null" is a null move. After the first list the board
    // and side to move are those of ply `same_as`, a position that must not
    // count; after the second list the position of 4 plies before repeats.
    std::vector<std::string> first, second;
    std::size_t same_as;
  } cases[] = {
      {"castling rights",
       "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
       {"e1f1", "e8f8", "f1e1", "f8e8"},
       {"e1f1", "e8f8", "f1e1", "f8e8"},
       0},
      {"en-passant right",
       "4k3/8/8/8/3p4/8/4P3/4K3 w - - 0 1",
       {"e2e4", "e8e7", "e1e2", "e7e8", "e2e1"},
       {"e8e7", "e1e2", "e7e8", "e2e1"},
       1},
      {"null move", START_FEN, {"g1f3", "null", "f3g1", "null"}, {"g1f3", "g8f6", "f3g1", "f6g8"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::deque<StateInfo> states(1);
    Position pos;
    ASSERT_FALSE(pos.set_from_fen(c.fen, false, states.back()));
    auto board_and_side = [&] { return pos.fen().substr(0, pos.fen().find(' ') + 2); };
    std::vector<std::string> seen = {board_and_side()};
    auto play = [&](const std::vector<std::string>& moves) {
      for (const std::string& text : moves) {
        states.emplace_back();
        if (text == "null")
          pos.do_null_move(states.back());
        else
          pos.do_move(text_to_move(pos, text), states.back());
        seen.push_back(board_and_side());
      }
    };
    play(c.first);
    EXPECT_EQ(seen.back(), seen[c.same_as]);
    EXPECT_EQ(pos.state()->repetition, 0) << pos.fen();
    EXPECT_FALSE(pos.is_draw(100));
    play(c.second);
    EXPECT_EQ(seen.back(), seen[seen.size() - 5]);
    EXPECT_EQ(pos.state()->repetition, 4) << pos.fen();
    EXPECT_TRUE(pos.is_draw(5));
  }
}

// Moves given in coordinate text, played in turn on a growing state list.
class MovePlayer {
 public:
  explicit MovePlayer(const char* fen) : states(1) { EXPECT_FALSE(pos.set_from_fen(fen, false, states.back())); }

  void play(const std::string& text) {
    for (Move m : MoveList(pos))
      if (square_name(m.from_sq()) + square_name(m.to_sq()) == text) {
        states.emplace_back();
        pos.do_move(m, states.back());
        return;
      }
    ADD_FAILURE() << "no legal move " << text << " in " << pos.fen();
  }

  Position pos;

 private:
  std::deque<StateInfo> states;
};

// A game that shuffles pieces for thousands of plies without a capture or a
// pawn move: six white rooks count through a reflected base-7 Gray code (one
// rook steps one rank per move) while the black king steps between h8 and g8,
// so no position comes twice. Long stretches like this must still answer the
// draw questions: the fifty-move rule from ply 100 on, and a repetition as
// soon as one happens.
TEST_F(RulesTest, ThousandsOfReversiblePliesKeepTheirDrawAnswers) {
  constexpr int ROOKS = 6, RANKS = 7, WHITE_MOVES = 10000;
  auto gray_digit = [&](int n, int rook) {  // rank index of the rook in code word n
    int higher = n, digit = 0;
    for (int r = 0; r <= rook; ++r) {
      digit = higher % RANKS;
      higher /= RANKS;
    }
    int above = 0;
    for (int h = higher; h; h /= RANKS) above += h % RANKS;
    return above % 2 ? RANKS - 1 - digit : digit;
  };
  MovePlayer game("7k/8/8/8/8/8/8/RRRRRR1K w - - 0 1");
  std::unordered_set<Key> seen = {game.pos.key()};
  std::string last_rook_move;
  for (int n = 0; n < WHITE_MOVES; ++n) {
    for (int rook = 0; rook < ROOKS; ++rook)
      if (const int from = gray_digit(n, rook), to = gray_digit(n + 1, rook); from != to) {
        const std::string file(1, char('a' + rook));
        last_rook_move = file + char('1' + from) + file + char('1' + to);
      }
    for (const std::string& move : {last_rook_move, std::string(n % 2 ? "g8h8" : "h8g8")}) {
      game.play(move);
      ASSERT_TRUE(seen.insert(game.pos.key()).second) << "the walk repeats at " << game.pos.fen();
      ASSERT_EQ(game.pos.state()->repetition, 0) << game.pos.fen();
      ASSERT_EQ(game.pos.is_draw(0), game.pos.rule50_count() > 99) << game.pos.fen();
    }
  }
  EXPECT_EQ(game.pos.rule50_count(), 2 * WHITE_MOVES);

  // The last rook move taken back and the king back to h8 repeat the
  // position of four plies before.
  game.play(last_rook_move.substr(2) + last_rook_move.substr(0, 2));
  game.play("h8g8");
  EXPECT_EQ(game.pos.state()->repetition, 4);
  EXPECT_TRUE(game.pos.upcoming_repetition(4));  // rook forward again: 3 plies back
}

// Repetitions far apart: a white cycle of rook moves against a black cycle of
// coprime length brings a position back only after both cycles close. At 140
// plies the fifty-move rule has already struck, but the repetition is still
// the one a game that goes on without a claim has.
TEST_F(RulesTest, RepetitionsFarBackAreFound) {
  const std::vector<std::string> one_rook = {"a1a2", "a2a3", "a3a4", "a4a5", "a5a6", "a6a7", "a7a1"};
  const std::vector<std::string> two_rooks = {"a1a2", "a2a3", "a3a4", "a4a5", "a5a6", "a6a7", "b1b2",
                                              "a7a6", "a6a5", "a5a4", "a4a3", "a3a2", "a2a1", "b2b1"};
  const std::vector<std::string> black_rook = {"e2e3", "e3e4", "e4e5", "e5e6", "e6e2"};
  for (const auto* white : {&one_rook, &two_rooks}) {
    const int period = 2 * int(white->size() * black_rook.size());
    SCOPED_TRACE(period);
    MovePlayer game("7k/8/8/8/8/8/4r3/RR5K w - - 0 1");
    for (int ply = 0; ply < 2 * period; ++ply) {
      game.play(ply % 2 ? black_rook[ply / 2 % black_rook.size()] : (*white)[ply / 2 % white->size()]);
      const int expected = ply + 1 < period ? 0 : ply + 1 < 2 * period ? period : -period;
      ASSERT_EQ(game.pos.state()->repetition, expected) << "after " << ply + 1 << " plies";
    }
    EXPECT_TRUE(game.pos.is_draw(0));
  }
}
