#include "search/search_info.h"

#include <algorithm>
#include <cmath>

#include "core/position.h"

namespace Tarnwick {

std::string format_move(Move m, bool chess960) {
  if (m == MOVE_NONE) return "(none)";
  if (m == MOVE_NULL) return "0000";

  const Square from = m.from_sq();
  Square to = m.to_sq();
  if (m.kind() == CASTLING && !chess960)
    to = make_square(file_of(to) > file_of(from) ? FILE_G : FILE_C, rank_of(from));

  std::string text = square_name(from) + square_name(to);
  if (m.kind() == PROMOTION) text += "nbrq"[m.promotion_type() - KNIGHT];
  return text;
}

Score make_score(Value v, int material) {
  if (std::abs(v) < SCORE_TB_BOUND) return Score::Units{to_centipawns(v, material)};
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
    return "cp " + std::to_string(tb.win ? 20000 - tb.plies : -20000 - tb.plies);
  }
  return "cp " + std::to_string(s.get<Score::Units>().value);
}

WinRateParams win_rate_params(int material) {
  const double x = std::clamp(material, 17, 78) / 58.0;
  const double a = ((-142.72052667 * x + 372.35176398) * x - 340.71073572) * x + 415.23490212;
  const double b = ((5.93832785 * x + 15.61267078) * x - 30.57816876) * x + 69.63866711;
  return {a, b};
}

std::int32_t to_centipawns(Value v, int material) {
  const std::int32_t scaled = 100 * v;
  return std::int32_t(std::lround(scaled / win_rate_params(material).a));
}

std::int32_t win_per_mille(Value v, int material) {
  const auto [a, b] = win_rate_params(material);
  return std::int32_t(0.5 + 1000 / (1 + std::exp((a - double(v)) / b)));
}

std::string wdl_text(Value v, int material) {
  const int w = win_per_mille(v, material);
  const int l = win_per_mille(-v, material);
  return std::to_string(w) + " " + std::to_string(1000 - w - l) + " " + std::to_string(l);
}

int win_rate_material(const Position& pos) {
  auto both = [&](PieceType pt) { return pos.count(WHITE, pt) + pos.count(BLACK, pt); };
  return both(PAWN) + 3 * (both(KNIGHT) + both(BISHOP)) + 5 * both(ROOK) + 9 * both(QUEEN);
}

Score make_score(Value v, const Position& pos) { return make_score(v, win_rate_material(pos)); }
std::int32_t to_centipawns(Value v, const Position& pos) { return to_centipawns(v, win_rate_material(pos)); }
std::int32_t win_per_mille(Value v, const Position& pos) { return win_per_mille(v, win_rate_material(pos)); }
std::string wdl_text(Value v, const Position& pos) { return wdl_text(v, win_rate_material(pos)); }

}  // namespace Tarnwick
