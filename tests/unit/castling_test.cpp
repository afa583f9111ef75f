// Chess960 castling corners: the castling rook as the king's only shield, king
// or rook already on its target square, and two rooks on one side in X-FEN.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/movegen.h"
#include "core/position.h"

using namespace Tarnwick;

namespace {

// The rook squares of the castling moves the generator offers.
std::vector<std::string> castling_rook_squares(const std::string& fen) {
  Position pos;
  StateInfo st;
  auto error = pos.set_from_fen(fen, true, st);
  EXPECT_FALSE(error) << fen << ": " << error->what();
  std::vector<std::string> squares;
  for (Move m : MoveList(pos))
    if (m.kind() == CASTLING) squares.push_back(square_name(m.to_sq()));
  return squares;
}

}  // namespace

TEST(Chess960Castling, CornerCases) {
  init_bitboards();
  Position::init();
  struct Case {
    const char* fen;
    std::vector<std::string> rooks;
    const char* why;
  } cases[] = {
      {"4k3/8/8/8/8/8/8/5KRr w G - 0 1", {}, "the rook shields the king from h1; castled, the king on g1 is in check"},
      {"4k3/8/8/8/8/8/8/6KR w H - 0 1", {"h1"}, "the king already stands on g1"},
      {"4k3/8/8/8/8/8/8/4KR2 w F - 0 1", {"f1"}, "the rook already stands on f1"},
      {"4k3/8/8/8/8/8/8/4KR1r w F - 0 1", {}, "g1, the king's target, is attacked"},
      {"4k3/8/8/8/8/8/8/4K1RR w K - 0 1", {}, "K is the outer rook h1; g1 is taken by the other rook"},
      {"4k3/8/8/8/8/8/8/4K1RR w G - 0 1", {"g1"}, "G names the inner rook, which castles"},
      {"4k3/8/8/8/8/8/8/RR2K3 w B - 0 1", {"b1"}, "queen side: king to c1, rook b1 to d1"},
      {"4k3/8/8/8/8/8/8/1R1K4 w B - 0 1", {"b1"}, "king d1 to c1 and rook b1 to d1 cross"},
      {"4k3/8/8/8/8/8/8/r1RK4 w C - 0 1", {}, "the rook on c1 shields the king from a1; castled, c1 is in check"},
  };
  for (const auto& c : cases) EXPECT_EQ(castling_rook_squares(c.fen), c.rooks) << c.fen << ": " << c.why;
}
