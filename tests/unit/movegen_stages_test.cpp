// The staged generators split the legal moves exactly: out of check every
// legal move comes from either the capture or the quiet generator, once, and
// from the one its kind belongs to; in check the evasion generator gives each
// legal move once.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/movegen.h"
#include "core/position.h"
#include "test_positions.h"

using namespace Tarnwick;

namespace {

enum class Stage { Captures, Quiets, Evasions };

class MoveGenStagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_bitboards();
    Position::init();
  }
};

// The moves a generator writes, counted by move word.
template <typename Generator>
std::map<int, int> generated(const Position& pos, Generator generate) {
  Move list[MAX_MOVES];
  std::map<int, int> count;
  for (const Move *m = list, *end = generate(pos, list); m != end; ++m) ++count[m->raw()];
  return count;
}

// The stage a legal move belongs to out of check, from the board alone:
// captures (en passant included) and queen promotions are tactical, every
// other move (under-promotions by a push and castling included) is quiet.
Stage stage_by_kind(const Position& pos, Move m) {
  const bool castling = m.kind() == CASTLING;
  const bool captures = !castling && (pos.piece_on(m.to_sq()) != NO_PIECE || m.kind() == EN_PASSANT);
  const bool queen_promotion = m.kind() == PROMOTION && m.promotion_type() == QUEEN;
  return captures || queen_promotion ? Stage::Captures : Stage::Quiets;
}

// Checks the split of one position's legal moves.
void expect_exact_split(const Position& pos, const std::string& fen) {
  SCOPED_TRACE(fen);
  const MoveList legal(pos);
  if (pos.checkers()) {
    const std::map<int, int> evasions = generated(pos, generate_evasions);
    EXPECT_EQ(evasions.size(), legal.size());
    for (Move m : legal) EXPECT_EQ(evasions.count(m.raw()) ? evasions.at(m.raw()) : 0, 1) << m.raw();
    return;
  }
  const std::map<int, int> captures = generated(pos, generate_captures);
  const std::map<int, int> quiets = generated(pos, generate_quiets);
  EXPECT_EQ(captures.size() + quiets.size(), legal.size());
  for (Move m : legal) {
    const int in_captures = captures.count(m.raw()) ? captures.at(m.raw()) : 0;
    const int in_quiets = quiets.count(m.raw()) ? quiets.at(m.raw()) : 0;
    const bool tactical = stage_by_kind(pos, m) == Stage::Captures;
    EXPECT_EQ(in_captures, tactical ? 1 : 0) << "move word " << m.raw();
    EXPECT_EQ(in_quiets, tactical ? 0 : 1) << "move word " << m.raw();
  }
}

}  // namespace

// Positions that hold every special move, each named with the stage it
// must come from.
TEST_F(MoveGenStagesTest, SpecialMovesComeFromTheirStage) {
  const struct Case {
    const char* fen;
    bool chess960;
    Square from, to;
    MoveKind type;
    PieceType promotion;
    Stage stage;
  } cases[] = {
      // En passant, also as the only answer to a pawn's check.
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", false, Square(36), Square(43), EN_PASSANT, KNIGHT, Stage::Captures},
      {"8/8/8/3k4/3pP3/8/8/4K3 b - e3 0 1", false, Square(27), Square(20), EN_PASSANT, KNIGHT, Stage::Evasions},
      // Promotions by a push: the queen is tactical, the others quiet; capturing ones are all tactical.
      {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", false, Square(49), Square(57), PROMOTION, QUEEN, Stage::Captures},
      {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", false, Square(49), Square(57), PROMOTION, KNIGHT, Stage::Quiets},
      {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", false, Square(49), Square(57), PROMOTION, ROOK, Stage::Quiets},
      {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", false, Square(49), Square(56), PROMOTION, KNIGHT, Stage::Captures},
      {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", false, Square(49), Square(56), PROMOTION, BISHOP, Stage::Captures},
      // Castling, standard and Chess960 (the king moves onto its own rook's square in the move word).
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, SQ_E1, SQ_H1, CASTLING, KNIGHT, Stage::Quiets},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", false, Square(60), Square(56), CASTLING, KNIGHT, Stage::Quiets},
      {"r3k2r/8/8/8/8/8/8/1R2K1R1 w GB - 0 1", true, SQ_E1, SQ_G1, CASTLING, KNIGHT, Stage::Quiets},
      {"r3k2r/8/8/8/8/8/8/1R2K1R1 w GB - 0 1", true, SQ_E1, SQ_B1, CASTLING, KNIGHT, Stage::Quiets},
      // Chess960: the king already on its castled square, only the rook moves.
      {"6kr/8/8/8/8/8/8/6KR w Hh - 0 1", true, SQ_G1, SQ_H1, CASTLING, KNIGHT, Stage::Quiets},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    StateInfo st;
    Position pos;
    ASSERT_FALSE(pos.set_from_fen(c.fen, c.chess960, st));
    const Move m = c.type == PROMOTION    ? Move::make<PROMOTION>(c.from, c.to, c.promotion)
                   : c.type == EN_PASSANT ? Move::make<EN_PASSANT>(c.from, c.to)
                                          : Move::make<CASTLING>(c.from, c.to);
    ASSERT_TRUE(MoveList(pos).contains(m)) << "not legal here: " << m.raw();
    ASSERT_EQ(bool(pos.checkers()), c.stage == Stage::Evasions);
    if (c.stage == Stage::Evasions) {
      EXPECT_EQ(generated(pos, generate_evasions).count(m.raw()), 1u);
    } else {
      EXPECT_EQ(generated(pos, generate_captures).count(m.raw()), c.stage == Stage::Captures ? 1u : 0u);
      EXPECT_EQ(generated(pos, generate_quiets).count(m.raw()), c.stage == Stage::Quiets ? 1u : 0u);
    }
    expect_exact_split(pos, c.fen);
  }
}

// Every legal move once, in the right stage, over positions from random play
// (standard and Chess960 starts full of castling, en passant, promotions,
// pins and checks).
TEST_F(MoveGenStagesTest, StagesSplitTheLegalMovesOfPlayedPositions) {
  for (const auto& [fen, chess960] : TestPositions::random_play_positions(40, 9, 60)) {
    StateInfo st;
    Position pos;
    ASSERT_FALSE(pos.set_from_fen(fen, chess960, st)) << fen;
    expect_exact_split(pos, fen);
  }
}
