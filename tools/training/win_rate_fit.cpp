/*
 * Estimates how win, draw and loss chances depend on score and material by minimising the mean
 * negative log-likelihood of counted results. Results are first binned in the histogram; each
 * sufficiently populated material then gets its own (a, b), and weighted cubics through those
 * pairs become the starting point for a joint search over all eight coefficients. Both searches
 * use the same simplex minimiser and the same per-material loss, so they optimise the same
 * quantity. The histogram has to be filled before fitting, because the fits work on copies of its
 * cells.
 */
#include "training/win_rate_fit.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

namespace Tarnwick::Training {

namespace {

// Clamping keeps the row index inside the table and folds material outside the range into the
// first or last row.
int material_index(int material) {
  return std::clamp(material, WinRateHistogram::MATERIAL_MIN, WinRateHistogram::MATERIAL_MAX) -
         WinRateHistogram::MATERIAL_MIN;
}

double horner(const std::array<double, 4>& c, double x) { return ((c[0] * x + c[1]) * x + c[2]) * x + c[3]; }

// Uses the same clamp as material_index(), so the cubics are evaluated at the edge of the range
// rather than beyond it. The cast to double prevents integer division.
double normalised(int material) {
  return std::clamp(material, WinRateHistogram::MATERIAL_MIN, WinRateHistogram::MATERIAL_MAX) /
         double(WIN_RATE_MATERIAL_REFERENCE);
}

// Downhill simplex: needs no derivatives, and the likelihood is smooth and
// has a single minimum in the region that matters.
std::vector<double> minimise(const std::function<double(const std::vector<double>&)>& f, std::vector<double> start,
                             const std::vector<double>& step, int iterations) {
  const std::size_t n = start.size();
  // The corners are the start and, per parameter, a copy shifted by that parameter's step. A zero
  // step would leave the simplex flat in that direction, and no later move could get out of that
  // plane.
  std::vector<std::vector<double>> simplex(n + 1, start);
  for (std::size_t i = 0; i < n; ++i) simplex[i + 1][i] += step[i];
  std::vector<double> value(n + 1);
  for (std::size_t i = 0; i <= n; ++i) value[i] = f(simplex[i]);

  // Point on the line through both ends; a negative t lies on the far side of `from`. With from =
  // 10 and to = 16, t = -1 gives 4, t = -2 gives -2 and t = 0.5 gives 13.
  auto along = [&](const std::vector<double>& from, const std::vector<double>& to, double t) {
    std::vector<double> p(n);
    for (std::size_t k = 0; k < n; ++k) p[k] = from[k] + t * (to[k] - from[k]);
    return p;
  };
  for (int it = 0; it < iterations; ++it) {
    std::vector<std::size_t> order(n + 1);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](auto x, auto y) { return value[x] < value[y]; });
    const std::size_t best = order[0], worst = order[n], second_worst = order[n - 1];
    if (value[worst] - value[best] <= 1e-13 * std::abs(value[best])) break;  // converged
    // Centre of all corners but the worst, so that reflecting the worst corner carries it through
    // the opposite face.
    std::vector<double> centre(n, 0.0);
    for (std::size_t i : order)
      if (i != worst)
        for (std::size_t k = 0; k < n; ++k) centre[k] += simplex[i][k] / double(n);

    const auto reflected = along(centre, simplex[worst], -1.0);
    const double reflected_value = f(reflected);
    // A new best point suggests a good direction, so a step twice as long is tried and the better
    // of the two kept.
    if (reflected_value < value[best]) {
      const auto expanded = along(centre, simplex[worst], -2.0);
      const double expanded_value = f(expanded);
      const bool take_expanded = expanded_value < reflected_value;
      simplex[worst] = take_expanded ? expanded : reflected;
      value[worst] = take_expanded ? expanded_value : reflected_value;
    } else if (reflected_value < value[second_worst]) {
      simplex[worst] = reflected, value[worst] = reflected_value;
    } else {
      const auto contracted = along(centre, simplex[worst], 0.5);
      const double contracted_value = f(contracted);
      if (contracted_value < value[worst]) {
        simplex[worst] = contracted, value[worst] = contracted_value;
      } else {
        // Even the contracted point was no improvement: halve the simplex towards its best corner.
        // That corner does not move, so its stored value stays valid.
        for (std::size_t i = 0; i <= n; ++i)
          if (i != best) simplex[i] = along(simplex[best], simplex[i], 0.5), value[i] = f(simplex[i]);
      }
    }
  }
  // The last iteration may have replaced corners after the sort, so the best one is searched for
  // again.
  return simplex[std::min_element(value.begin(), value.end()) - value.begin()];
}

// Weighted least-squares cubic in x, Horner order.
std::array<double, 4> fit_cubic(const std::vector<double>& x, const std::vector<double>& y,
                                const std::vector<double>& weight) {
  // Normal equations of the least-squares problem; the fifth column holds the right-hand side and
  // takes part in the elimination.
  double normal[4][5] = {};
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double powers[4] = {x[i] * x[i] * x[i], x[i] * x[i], x[i], 1.0};
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) normal[r][c] += weight[i] * powers[r] * powers[c];
      normal[r][4] += weight[i] * powers[r] * y[i];
    }
  }
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    // Picking the largest remaining entry as pivot limits rounding errors, as the powers of x can
    // differ widely in size.
    for (int r = col + 1; r < 4; ++r)
      if (std::abs(normal[r][col]) > std::abs(normal[pivot][col])) pivot = r;
    std::swap(normal[col], normal[pivot]);
    for (int r = 0; r < 4; ++r) {
      // A column without a usable pivot is left alone, and its coefficient becomes 0 below instead
      // of a division by zero.
      if (r == col || normal[col][col] == 0) continue;
      const double factor = normal[r][col] / normal[col][col];
      for (int c = col; c < 5; ++c) normal[r][c] -= factor * normal[col][c];
    }
  }
  std::array<double, 4> c{};
  for (int r = 0; r < 4; ++r) c[std::size_t(r)] = normal[r][r] == 0 ? 0 : normal[r][4] / normal[r][r];
  return c;
}

}  // namespace

void WinRateHistogram::add(int material, int score, int result, std::uint64_t count) {
  if (score < -SCORE_LIMIT || score > SCORE_LIMIT) return;
  // Adding half a bin width rounds to the nearest centre: scores 13 to 17 all give bin 403, whose
  // centre is 403 * 5 - 2000 = 15. The limits -2000 and 2000 land in bins 0 and 800.
  const int bin = (score + SCORE_LIMIT + BIN_WIDTH / 2) / BIN_WIDTH;
  // `result` must be -1, 0 or 1, as it is shifted to index 0, 1 or 2 without a check.
  counts[std::size_t(material_index(material)) * BINS + std::size_t(bin)][std::size_t(result + 1)] += count;
  total_ += count;
}

std::uint64_t WinRateHistogram::positions(int material) const {
  std::uint64_t sum = 0;
  for (const Cell& cell : cells(material)) sum += cell.n[0] + cell.n[1] + cell.n[2];
  return sum;
}

std::vector<WinRateHistogram::Cell> WinRateHistogram::cells(int material) const {
  std::vector<Cell> out;
  const std::size_t base = std::size_t(material_index(material)) * BINS;
  for (int bin = 0; bin < BINS; ++bin) {
    const auto& n = counts[base + std::size_t(bin)];
    if (n[0] + n[1] + n[2] > 0) out.push_back({double(bin * BIN_WIDTH - SCORE_LIMIT), n});
  }
  return out;
}

double WinRateModel::a_at(int material) const { return horner(a, normalised(material)); }
double WinRateModel::b_at(int material) const { return horner(b, normalised(material)); }

double win_rate_loss(const std::vector<WinRateHistogram::Cell>& cells, double a, double b) {
  // The penalty is large but finite, so the simplex can still compare and subtract values while it
  // backs away from this region.
  if (a <= 0 || b <= 0) return 1e9;  // outside the model: no draws, or no spread
  double loss = 0;
  std::uint64_t positions = 0;
  for (const auto& cell : cells) {
    // For a = 300, b = 60 and score 300 the win share is 0.5 and the loss share about 0.00005,
    // which leaves nearly 0.5 for draws. Because a and b are positive, win and lose add up to less
    // than 1.
    const double win = 1 / (1 + std::exp((a - cell.score) / b));
    const double lose = 1 / (1 + std::exp((a + cell.score) / b));
    const double share[3] = {lose, 1 - win - lose, win};
    // The order of `share` matches Cell::n. The floor keeps the logarithm finite when a share
    // rounds to 0.
    for (int k = 0; k < 3; ++k)
      if (cell.n[k]) loss -= double(cell.n[k]) * std::log(std::max(1e-12, share[k]));
    positions += cell.n[0] + cell.n[1] + cell.n[2];
  }
  return positions ? loss / double(positions) : 0;
}

std::vector<MaterialFit> fit_each_material(const WinRateHistogram& histogram, std::uint64_t min_positions) {
  std::vector<MaterialFit> fits;
  for (int m = WinRateHistogram::MATERIAL_MIN; m <= WinRateHistogram::MATERIAL_MAX; ++m) {
    const std::uint64_t n = histogram.positions(m);
    if (n < min_positions) continue;
    const auto cells = histogram.cells(m);
    const auto best = minimise([&](const std::vector<double>& p) { return win_rate_loss(cells, p[0], p[1]); },
                               {300.0, 60.0}, {100.0, 20.0}, 400);
    fits.push_back({m, n, best[0], best[1]});
  }
  return fits;
}

namespace {

struct MaterialCells {
  int material;
  std::uint64_t positions;
  std::vector<WinRateHistogram::Cell> cells;
};

std::vector<MaterialCells> cells_by_material(const WinRateHistogram& histogram) {
  std::vector<MaterialCells> out;
  for (int m = WinRateHistogram::MATERIAL_MIN; m <= WinRateHistogram::MATERIAL_MAX; ++m) {
    auto cells = histogram.cells(m);
    std::uint64_t n = 0;
    for (const auto& cell : cells) n += cell.n[0] + cell.n[1] + cell.n[2];
    // The sum is taken first because the cells are moved away here. Dropping empty materials also
    // keeps them out of the loss, whatever the model gives there.
    if (n) out.push_back({m, n, std::move(cells)});
  }
  return out;
}

double model_loss(const std::vector<MaterialCells>& materials, const WinRateModel& model) {
  double loss = 0;
  std::uint64_t total = 0;
  for (const MaterialCells& m : materials) {
    // Weighting by positions turns the per-material means into one mean per position: 3000
    // positions at 0.6 and 1000 at 1.0 give 0.7.
    loss += double(m.positions) * win_rate_loss(m.cells, model.a_at(m.material), model.b_at(m.material));
    total += m.positions;
  }
  return total ? loss / double(total) : 0;
}

}  // namespace

double win_rate_loss(const WinRateHistogram& histogram, const WinRateModel& model) {
  return model_loss(cells_by_material(histogram), model);
}

WinRateModel fit_win_rate_model(const WinRateHistogram& histogram, const std::vector<MaterialFit>& fits) {
  std::vector<double> x, a, b, weight;
  for (const MaterialFit& fit : fits) {
    x.push_back(normalised(fit.material));
    a.push_back(fit.a), b.push_back(fit.b), weight.push_back(double(fit.positions));
  }
  WinRateModel model{fit_cubic(x, a, weight), fit_cubic(x, b, weight)};

  // Coefficients of a come first, then those of b; `start` below must be laid out the same way.
  auto unpack = [](const std::vector<double>& p) {
    return WinRateModel{{p[0], p[1], p[2], p[3]}, {p[4], p[5], p[6], p[7]}};
  };
  std::vector<double> start(model.a.begin(), model.a.end());
  start.insert(start.end(), model.b.begin(), model.b.end());
  std::vector<double> step;
  // Steps are 5% of a coefficient but at least 1: 300 gets 15, 4 gets 1. The minimum gives a zero
  // coefficient room to move.
  for (double c : start) step.push_back(std::max(1.0, std::abs(c) * 0.05));
  // Collected once, since the search evaluates the loss many times. Materials that had too few
  // positions for their own fit count here too.
  const auto materials = cells_by_material(histogram);
  const auto best = minimise([&](const std::vector<double>& p) { return model_loss(materials, unpack(p)); },
                             start, step, 3000);
  return unpack(best);
}

}  // namespace Tarnwick::Training
