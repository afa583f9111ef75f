// Fitting the win-rate model to game records. The model says that a
// position of material m whose side to move has the internal value v is won
// with probability 1 / (1 + exp((a(m) - v) / b(m))) and lost with the same
// formula at -v; a(m) is the value at which the side to move wins half of its
// games, which the engine prints as 100 centipawns. Both parameters are cubic
// in m / 58, in the form and over the material range of the engine's model
// (core/win_rate.h).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/win_rate.h"

namespace Tarnwick::Training {

// Outcome counts of scored positions by material and score.
class WinRateHistogram {
 public:
  static constexpr int MATERIAL_MIN = WIN_RATE_MATERIAL_MIN, MATERIAL_MAX = WIN_RATE_MATERIAL_MAX;
  static constexpr int SCORE_LIMIT = 2000, BIN_WIDTH = 5;

  // `result`: +1 win, 0 draw, -1 loss for the side to move. Material is
  // clamped to the model's range; scores beyond +-SCORE_LIMIT are not counted
  // (those games are decided, they say nothing about the scale).
  void add(int material, int score, int result, std::uint64_t count = 1);
  std::uint64_t total() const { return total_; }
  std::uint64_t positions(int material) const;

  struct Cell {
    double score;                    // centre of the score bin
    std::array<std::uint64_t, 3> n;  // losses, draws, wins
  };
  // The non-empty cells of one material.
  std::vector<Cell> cells(int material) const;

 private:
  static constexpr int BINS = 2 * SCORE_LIMIT / BIN_WIDTH + 1;
  std::vector<std::array<std::uint64_t, 3>> counts =
      std::vector<std::array<std::uint64_t, 3>>(std::size_t(MATERIAL_MAX - MATERIAL_MIN + 1) * BINS);
  std::uint64_t total_ = 0;
};

struct WinRateModel {
  // Horner coefficients, highest power first: a(x) = ((a3 x + a2) x + a1) x + a0.
  std::array<double, 4> a, b;
  double a_at(int material) const;
  double b_at(int material) const;
};

// Mean negative log-likelihood per position of the counts under (a, b).
double win_rate_loss(const std::vector<WinRateHistogram::Cell>& cells, double a, double b);

struct MaterialFit {
  int material;
  std::uint64_t positions;
  double a, b;
};

// (a, b) by maximum likelihood for every material with at least
// `min_positions` positions.
std::vector<MaterialFit> fit_each_material(const WinRateHistogram& histogram, std::uint64_t min_positions);

// Cubics through the per-material fits (weighted by their positions), then
// refined by maximum likelihood over all positions together.
WinRateModel fit_win_rate_model(const WinRateHistogram& histogram, const std::vector<MaterialFit>& fits);

// Mean negative log-likelihood per position of the whole histogram.
double win_rate_loss(const WinRateHistogram& histogram, const WinRateModel& model);

}  // namespace Tarnwick::Training
