// Match statistics: the Elo difference with its 95% confidence interval and
// the log-likelihood ratio of a sequential probability ratio test, both from
// the normal approximation of the mean score.
//
// Two sampling models:
// - trinomial: every game is one sample (score 1, 1/2 or 0);
// - pentanomial: every pair of games played from the same opening with the
//   colours swapped is one sample (pair score 0, 1/2, 1, 3/2 or 2, halved).
//   This is the right model for paired games: the opening's bias cancels
//   inside a pair, and the variance of the pair scores measures that.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace Tarnwick::UciMatch {

// Games from the first player's view.
struct GameCounts {
  std::int64_t wins = 0, draws = 0, losses = 0;
  std::int64_t games() const { return wins + draws + losses; }
};

// pairs[k]: number of pairs in which the first player scored k/2 points
// (k = 0: lost both games ... k = 4: won both).
struct PairCounts {
  std::array<std::int64_t, 5> pairs{};
  std::int64_t count() const;
};

// Mean and variance per sample of the score in [0, 1], with the number of samples.
struct ScoreSample {
  double mean = 0, variance = 0;
  std::int64_t samples = 0;
};

ScoreSample trinomial_sample(const GameCounts& g);
ScoreSample pentanomial_sample(const PairCounts& p);

// Logistic Elo of a score in (0, 1); +-infinity at 1 and 0.
double elo_from_score(double score);
// Score expected from an Elo difference.
double score_from_elo(double elo);

struct EloEstimate {
  double elo = 0;
  double lower = 0, upper = 0;  // 95% confidence interval
  // The +- half-width (0 when the interval is a single point, even an infinite one).
  double error() const { return lower == upper ? 0 : (upper - lower) / 2; }
};

// Nothing without samples.
std::optional<EloEstimate> estimate_elo(const ScoreSample& s);

struct SprtBounds {
  double elo0 = 0, elo1 = 10, alpha = 0.05, beta = 0.05;
  double lower() const;  // log(beta / (1 - alpha)): at or below it H0 is accepted
  double upper() const;  // log((1 - beta) / alpha): at or above it H1 is accepted
};

// Log-likelihood ratio of H1 (elo = elo1) against H0 (elo = elo0) for the
// sample, with the sample's own variance (0 while the variance is zero).
double sprt_llr(const ScoreSample& s, const SprtBounds& b);

// The sample the match's test uses: the pairs plus one pseudo-pair worth one
// point (a win and a loss, or two draws). A run of identical pair results
// (say, ten pairs won) then has a variance and can decide the test, instead
// of an LLR stuck at 0; the pseudo-pair weighs like one real pair.
ScoreSample sprt_sample(const PairCounts& p);

enum class SprtDecision { UNDECIDED, H0, H1 };
SprtDecision sprt_decision(double llr, const SprtBounds& b);

}  // namespace Tarnwick::UciMatch
