// Positions the tests share: well-known start positions rich in castling, en
// passant, promotions, pins and checks (standard chess and Chess960), and a
// sampler of positions reached from them by random play.
#pragma once

#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/movegen.h"
#include "core/position.h"

namespace Tarnwick::TestPositions {

struct Start {
  const char* fen;
  bool chess960;
};

inline const std::vector<Start> RULE_RICH_STARTS = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false},
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false},
    {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", false},
    {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", false},
    {"n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", false},
    {"qbbnnrkr/2pp2pp/p7/1p2pp2/8/P3PP2/1PPP1KPP/QBBNNR1R w hf - 0 9", true},
    {"1rqbkrbn/1ppppp1p/1n6/p1N3p1/8/2P4P/PP1PPPP1/1RQBKRBN w FBfb - 0 9", true},
    {"rqbbknr1/1ppp2pp/p5n1/4pp2/P7/1PP5/1Q1PPPPP/R1BBKNRN w GAga - 0 9", true},
};

// per_start positions from each start, each after 0..max_plies - 1 random
// legal moves (fewer when the game ends); the same seed gives the same list.
inline std::vector<std::pair<std::string, bool>> random_play_positions(int per_start, unsigned seed,
                                                                       int max_plies = 24) {
  std::mt19937 rng(seed);
  std::vector<std::pair<std::string, bool>> out;
  for (const Start& start : RULE_RICH_STARTS)
    for (int i = 0; i < per_start; ++i) {
      Position pos;
      std::deque<StateInfo> states(1);
      if (pos.set_from_fen(start.fen, start.chess960, states.back())) continue;
      const int plies = int(rng() % unsigned(max_plies));
      for (int p = 0; p < plies; ++p) {
        MoveList moves(pos);
        if (moves.empty()) break;
        states.emplace_back();
        pos.do_move(moves.moves[rng() % moves.size()], states.back());
      }
      out.emplace_back(pos.fen(), start.chess960);
    }
  return out;
}

}  // namespace Tarnwick::TestPositions
