// When a self-play game is over: by the rules of the game, by the tablebases,
// or because the search has agreed for long enough that one side wins or
// that nothing is going to happen.
#pragma once

#include <optional>

#include "core/position.h"
#include "core/types.h"

namespace Tarnwick::Training {

struct AdjudicationSettings {
  Value win_score = 2000;  // |score| at least this...
  int win_plies = 6;       // ...for this many consecutive plies: a win
  Value draw_score = 10;   // |score| at most this...
  int draw_plies = 10;     // ...for this many consecutive plies...
  int draw_min_ply = 80;   // ...from this game ply on: a draw
  int max_plies = 600;     // game plies after the opening: a draw
  bool use_tablebases = false;  // probe the tables (set up process-wide) when they cover the position
};

class Adjudicator {
 public:
  explicit Adjudicator(const AdjudicationSettings& settings) : settings(settings) {}

  // Before a search of `pos` (with the game's history): the result from
  // White's point of view when the game is over by rule (mate, stalemate,
  // fifty moves, threefold repetition, no mating material), by the
  // tablebases, or by length (`plies` played since the opening).
  std::optional<int> before_search(Position& pos, int plies) const;

  // After a search of `pos` with `score` (side to move's view): the result
  // from White's point of view when the scores have settled the game.
  std::optional<int> after_search(const Position& pos, Value score);

 private:
  AdjudicationSettings settings;
  int win_streak = 0;   // consecutive plies with a winning score for the same side (sign: White's view)
  int draw_streak = 0;  // consecutive plies with a drawish score
};

}  // namespace Tarnwick::Training
