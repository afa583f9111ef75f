#include "uci_match/match_stats.h"

#include <cmath>
#include <limits>

namespace Tarnwick::UciMatch {

namespace {

// Two-sided 95% quantile of the standard normal distribution.
constexpr double Z95 = 1.959963984540054;

// Mean and variance of a sample in which value[i] occurs count[i] times.
template <std::size_t N>
ScoreSample sample_of(const std::array<double, N>& value, const std::array<std::int64_t, N>& count) {
  ScoreSample s;
  for (auto c : count) s.samples += c;
  if (!s.samples) return s;
  for (std::size_t i = 0; i < N; ++i) s.mean += double(count[i]) * value[i];
  s.mean /= double(s.samples);
  for (std::size_t i = 0; i < N; ++i) s.variance += double(count[i]) * std::pow(value[i] - s.mean, 2);
  s.variance /= double(s.samples);
  return s;
}

}  // namespace

std::int64_t PairCounts::count() const {
  std::int64_t n = 0;
  for (auto c : pairs) n += c;
  return n;
}

ScoreSample trinomial_sample(const GameCounts& g) {
  return sample_of<3>({1.0, 0.5, 0.0}, {g.wins, g.draws, g.losses});
}

ScoreSample pentanomial_sample(const PairCounts& p) {
  return sample_of<5>({0.0, 0.25, 0.5, 0.75, 1.0}, p.pairs);
}

ScoreSample sprt_sample(const PairCounts& p) {
  PairCounts with_prior = p;
  with_prior.pairs[2]++;
  return pentanomial_sample(with_prior);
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
