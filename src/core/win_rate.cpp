#include "core/win_rate.h"

#include <algorithm>
#include <cmath>

#include "core/position.h"

namespace Tarnwick {

WinRateParams win_rate_params(int material) {
  // Both parameters are cubic in the material, normalised to 58 and clamped
  // to the range the fit saw. Fitted by tools/win_rate_fit to self-play of
  // the built-in network at 50,000 nodes per move (400 games, 74,914
  // positions); refit them whenever the built-in network changes, since every
  // network has a scale of its own (tools/training/README.md).
  const double scale =
      std::clamp(material, WIN_RATE_MATERIAL_MIN, WIN_RATE_MATERIAL_MAX) / double(WIN_RATE_MATERIAL_REFERENCE);
  const double a = ((-218.80364550 * scale + 697.28846001) * scale - 934.76314974) * scale + 644.55507735;
  const double b = ((-96.06685918 * scale + 116.87043890) * scale + 56.60962716) * scale + 70.84416189;
  return {a, b};
}

std::int32_t to_centipawns(Value v, int material) {
  const std::int64_t scaled = 100 * std::int64_t(v);  // a raw network output may be far beyond any score
  return std::int32_t(std::lround(scaled / win_rate_params(material).a));
}

std::int32_t win_per_mille(Value v, int material) {
  const auto [a, b] = win_rate_params(material);
  return std::int32_t(0.5 + 1000 / (1 + std::exp((a - double(v)) / b)));
}

std::string wdl_text(Value v, int material) {
  const int wins = win_per_mille(v, material);
  const int losses = win_per_mille(-v, material);
  return std::to_string(wins) + " " + std::to_string(1000 - wins - losses) + " " + std::to_string(losses);
}

int win_rate_material(const Position& pos) {
  auto both = [&](PieceType pt) { return pos.count(WHITE, pt) + pos.count(BLACK, pt); };
  return both(PAWN) + 3 * (both(KNIGHT) + both(BISHOP)) + 5 * both(ROOK) + 9 * both(QUEEN);
}

std::int32_t to_centipawns(Value v, const Position& pos) { return to_centipawns(v, win_rate_material(pos)); }
std::int32_t win_per_mille(Value v, const Position& pos) { return win_per_mille(v, win_rate_material(pos)); }
std::string wdl_text(Value v, const Position& pos) { return wdl_text(v, win_rate_material(pos)); }

}  // namespace Tarnwick
