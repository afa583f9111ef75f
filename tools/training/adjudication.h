// When a self-play game is over: by the rules of the game, by the tablebases,
// or because the search has agreed for long enough that one side wins or
// that nothing is going to happen.
#pragma once

#include <optional>

#include "core/position.h"
#include "core/types.h"
#include "training/game_end.h"

namespace Tarnwick::Training {

// Defaults chosen by measuring positions per processor-second and how often
// an adjudicated result differs from the result of the game played out
// (tools/training/README.md, "Adjudication").
struct AdjudicationSettings {
  Value win_score = 2000;  // |score| at least this...
  int win_plies = 4;       // ...for this many consecutive plies: a win
  Value draw_score = 20;   // |score| at most this...
  int draw_plies = 12;     // ...for this many consecutive plies...
  int draw_min_ply = 30;   // ...from this game ply on: a draw
  int max_plies = 600;     // game plies after the opening: a draw
  bool use_tablebases = false;  // probe the tables (set up process-wide) when they cover the position
};

// The game is over by the rules: checkmate, stalemate, threefold repetition,
// the fifty-move rule or no mating material left.
std::optional<GameVerdict> ending_by_rule(Position& pos);

class Adjudicator {
 public:
  explicit Adjudicator(const AdjudicationSettings& settings) : settings(settings) {}

  // Before a search of `pos` (with the game's history): the verdict when the
  // game is over by rule, by the tablebases, or by length (`plies` played
  // since the opening).
  std::optional<GameVerdict> before_search(Position& pos, int plies) const;

  // After a search of `pos` with `score` (side to move's view): the verdict
  // when the scores have settled the game.
  std::optional<GameVerdict> after_search(const Position& pos, Value score);

 private:
  AdjudicationSettings settings;
  int win_streak = 0;   // consecutive plies with a winning score for the same side (sign: White's view)
  int draw_streak = 0;  // consecutive plies with a drawish score
};

}  // namespace Tarnwick::Training
