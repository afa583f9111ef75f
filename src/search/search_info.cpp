#include "search/search_info.h"

#include <algorithm>
#include <cmath>

#include "core/position.h"

namespace Tarnwick {

namespace {
// A tablebase result is printed as this many centipawns less the plies to
// the conversion.
constexpr int TABLEBASE_CENTIPAWNS = 20000;
}  // namespace

std::string format_move(Move m, bool chess960) {
  if (m == MOVE_NONE) return "(none)";
  if (m == MOVE_NULL) return "0000";

  const Square from = m.from_sq();
  Square to = m.to_sq();
  // The wing follows from the files: e1h1 becomes e1g1, and e1a1 becomes e1c1.
  if (m.kind() == CASTLING && !chess960)
    to = make_square(file_of(to) > file_of(from) ? FILE_G : FILE_C, rank_of(from));

  std::string text = square_name(from) + square_name(to);
  if (m.kind() == PROMOTION) text += "nbrq"[m.promotion_type() - KNIGHT];
  return text;
}

Score make_score(Value v, int material) {
  // Centipawns stay below the printed tablebase scores, so a reader can tell
  // them apart whatever the scale of the model.
  constexpr int UNITS_LIMIT = TABLEBASE_CENTIPAWNS - PLY_MAX - 1;
  if (std::abs(v) < SCORE_TB_BOUND)
    return Score::Units{std::clamp(to_centipawns(v, material), -UNITS_LIMIT, UNITS_LIMIT)};
  if (std::abs(v) <= SCORE_TB_WIN)
    return v > 0 ? Score::Tablebase{SCORE_TB_WIN - v, true} : Score::Tablebase{-SCORE_TB_WIN - v, false};
  return Score::Mate{v > 0 ? SCORE_MATE - v : -SCORE_MATE - v};
}

std::string format_score(const Score& s) {
  if (s.is<Score::Mate>()) {
    const int plies = s.get<Score::Mate>().plies;
    return "mate " + std::to_string(plies > 0 ? (plies + 1) / 2 : plies / 2);
  }
  if (s.is<Score::Tablebase>()) {
    const auto tb = s.get<Score::Tablebase>();
    return "cp " + std::to_string(tb.win ? TABLEBASE_CENTIPAWNS - tb.plies : -TABLEBASE_CENTIPAWNS - tb.plies);
  }
  return "cp " + std::to_string(s.get<Score::Units>().value);
}

Score make_score(Value v, const Position& pos) { return make_score(v, win_rate_material(pos)); }

}  // namespace Tarnwick
