#include "uci_match/match_stats.h"

#include <cmath>
#include <limits>

namespace Tarnwick::UciMatch {

namespace {

// Two-sided 95% quantile of the standard normal distribution.
constexpr double Z95 = 1.959963984540054;

}  // namespace

std::int64_t PairCounts::count() const {
  std::int64_t n = 0;
  for (auto c : pairs) n += c;
  return n;
}

ScoreSample trinomial_sample(const GameCounts& g) {
  ScoreSample s;
  s.samples = g.games();
  if (!s.samples) return s;
  const double n = double(s.samples);
  s.mean = (g.wins + 0.5 * g.draws) / n;
  s.variance = (g.wins * std::pow(1 - s.mean, 2) + g.draws * std::pow(0.5 - s.mean, 2) +
                g.losses * std::pow(s.mean, 2)) / n;
  return s;
}

ScoreSample pentanomial_sample(const PairCounts& p) {
  ScoreSample s;
  s.samples = p.count();
  if (!s.samples) return s;
  const double n = double(s.samples);
  for (int k = 0; k < 5; ++k) s.mean += p.pairs[k] * (k / 4.0);
  s.mean /= n;
  for (int k = 0; k < 5; ++k) s.variance += p.pairs[k] * std::pow(k / 4.0 - s.mean, 2);
  s.variance /= n;
  return s;
}

double elo_from_score(double score) {
  if (score <= 0) return -std::numeric_limits<double>::infinity();
  if (score >= 1) return std::numeric_limits<double>::infinity();
  return -400 * std::log10(1 / score - 1) + 0.0;  // + 0.0: no "-0.0" at an even score
}

double score_from_elo(double elo) { return 1 / (1 + std::pow(10.0, -elo / 400)); }

std::optional<EloEstimate> estimate_elo(const ScoreSample& s) {
  if (!s.samples) return std::nullopt;
  const double margin = Z95 * std::sqrt(s.variance / double(s.samples));
  return EloEstimate{elo_from_score(s.mean), elo_from_score(s.mean - margin), elo_from_score(s.mean + margin)};
}

double SprtBounds::lower() const { return std::log(beta / (1 - alpha)); }
double SprtBounds::upper() const { return std::log((1 - beta) / alpha); }

// With samples x_i ~ N(s, var): sum of log N(x_i; s1, var) / N(x_i; s0, var)
// = n (s1 - s0) (2 mean - s0 - s1) / (2 var).
double sprt_llr(const ScoreSample& s, const SprtBounds& b) {
  if (!s.samples || s.variance <= 0) return 0;
  const double s0 = score_from_elo(b.elo0), s1 = score_from_elo(b.elo1);
  return double(s.samples) * (s1 - s0) * (2 * s.mean - s0 - s1) / (2 * s.variance);
}

SprtDecision sprt_decision(double llr, const SprtBounds& b) {
  if (llr >= b.upper()) return SprtDecision::H1;
  if (llr <= b.lower()) return SprtDecision::H0;
  return SprtDecision::UNDECIDED;
}

}  // namespace Tarnwick::UciMatch
