/*
 * Produces openings by playing random legal moves from a start position and, on request, filtering
 * them with a short search. The generator makes candidates without an engine; the balance loop
 * draws from it until the search score is small enough. Rejected candidates use up random numbers
 * too, so the order and number of draws are part of what a seed reproduces.
 */
#include "uci/openings.h"

#include <cstdlib>
#include <deque>

#include "core/movegen.h"
#include "core/position.h"
#include "uci/engine_search.h"

namespace Tarnwick {

// Splits the index into bishop, bishop, queen and knight choices (4 * 4 * 6 * 10 = 960). For 518:
// remainder 2 puts a bishop on f, then 129 gives 1 for c, 32 gives 2 for the third empty file, d,
// and 5 selects knights {1, 3}, b and g. Rook, king, rook fill a, e, h.
std::string chess960_start_fen(int index) {
  char rank[8] = {};
  auto place_on_empty = [&](int nth, char piece) {
    for (int f = 0; f < 8; ++f)
      if (!rank[f] && nth-- == 0) {
        rank[f] = piece;
        return;
      }
  };
  rank[2 * (index % 4) + 1] = 'B';  // light-squared bishop: b, d, f or h file
  index /= 4;
  rank[2 * (index % 4)] = 'B';  // dark-squared bishop: a, c, e or g file
  index /= 4;
  place_on_empty(index % 6, 'Q');
  index /= 6;
  // The ten ways to put two knights on five empty squares.
  static constexpr int KNIGHTS[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                         {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
  place_on_empty(KNIGHTS[index][1], 'N');  // the later one first keeps the earlier index valid
  place_on_empty(KNIGHTS[index][0], 'N');
  place_on_empty(0, 'R');
  place_on_empty(0, 'K');
  place_on_empty(0, 'R');

  std::string white(rank, 8), black, rights;
  for (int f = 0; f < 8; ++f) {
    black += char(white[f] - 'A' + 'a');
    if (white[f] == 'R') rights += char('A' + f);
  }
  // Shredder letters: outer (h-side) rook first.
  rights = std::string{rights[1], rights[0]};
  // The lower-case copies repeat the swapped order, so rooks on a and h give "HAha".
  rights += char(rights[0] - 'A' + 'a');
  rights += char(rights[1] - 'A' + 'a');
  return black + "/pppppppp/8/8/8/8/PPPPPPPP/" + white + " w " + rights + " - 0 1";
}

// An xorshift generator started at zero yields only zeros, so seed 0 is replaced by a fixed
// non-zero one.
OpeningGenerator::OpeningGenerator(const OpeningSettings& s, std::uint64_t seed)
    : settings(s), rng(seed ? seed : 0x9E3779B97F4A7C15ULL) {}

Opening OpeningGenerator::next() {
  for (;;) {
    Opening opening;
    std::string start;
    if (!settings.book.empty()) {
      const Opening& book_position = settings.book[below(settings.book.size())];
      start = book_position.fen;
      opening.chess960 = book_position.chess960;
    } else {
      opening.chess960 = int(below(100)) < settings.chess960_percent;
      start = opening.chess960 ? chess960_start_fen(int(below(960))) : START_FEN;
    }
    // With 8 plies and a spread of 2 this is 6 + (0..4), so 6 to 10.
    const int plies = settings.plies - settings.plies_spread + int(below(std::uint64_t(2 * settings.plies_spread + 1)));

    // The position points into these records; a deque keeps them in place as it grows, where a
    // vector could move them.
    std::deque<StateInfo> states(1);
    Position pos;
    pos.set_from_fen(start, opening.chess960, states.back());
    for (int i = 0; i < plies; ++i) {
      const MoveList moves(pos);
      // Also keeps below() from dividing by zero.
      if (moves.empty()) break;
      states.emplace_back();
      pos.do_move(moves.moves[below(moves.size())], states.back());
    }
    // A random line rarely ends the game early; such openings are drawn again.
    if (MoveList(pos).empty() || pos.is_draw(0)) continue;
    opening.fen = pos.fen();
    return opening;
  }
}

// The score is the side to move's view, so the absolute value treats both colours alike; exactly
// max_score still passes.
bool is_balanced(Engine& engine, const Opening& opening, const OpeningSettings& settings) {
  const SearchResult r = search_nodes(engine, opening.fen, opening.chess960, {}, NodeBudget::hard_only(settings.check_nodes));
  return std::abs(r.score) <= settings.max_score;
}

Opening next_balanced_opening(OpeningGenerator& generator, Engine& engine, const OpeningSettings& settings) {
  for (;;) {
    Opening opening = generator.next();
    if (is_balanced(engine, opening, settings)) return opening;
  }
}

}  // namespace Tarnwick
