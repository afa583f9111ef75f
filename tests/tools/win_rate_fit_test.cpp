/*
 * Turns a known win rate model into synthetic game counts, fits them and checks that the same
 * curves come back. The histogram goes through fit_each_material first, and those per-material
 * results are then handed, with the same histogram, to fit_win_rate_model. A second test adds
 * single outcomes to pin which are counted and where they land.
 */
#include "training/win_rate_fit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Tarnwick::Training {
namespace {

// A histogram whose outcome shares follow a known model exactly (up to the
// rounding of the counts), over the whole range of material and scores.
WinRateHistogram histogram_of(const WinRateModel& truth) {
  WinRateHistogram histogram;
  constexpr double PER_SCORE = 20000;
  for (int m = WinRateHistogram::MATERIAL_MIN; m <= WinRateHistogram::MATERIAL_MAX; ++m)
    for (int v = -1500; v <= 1500; v += 50) {
      // At v equal to a_at(m) the exponent is 0, so the win share is 1/2 and 10000 of the 20000
      // outcomes are wins. Loss is the same curve at -v.
      const double win = 1 / (1 + std::exp((truth.a_at(m) - v) / truth.b_at(m)));
      const double loss = 1 / (1 + std::exp((truth.a_at(m) + v) / truth.b_at(m)));
      histogram.add(m, v, +1, std::uint64_t(std::lround(PER_SCORE * win)));
      histogram.add(m, v, -1, std::uint64_t(std::lround(PER_SCORE * loss)));
      // With b_at(m) positive, this remainder is above zero only while a_at(m) is too; a negative
      // share would wrap to a huge unsigned count.
      histogram.add(m, v, 0, std::uint64_t(std::lround(PER_SCORE * (1 - win - loss))));
    }
  return histogram;
}

TEST(WinRateFit, RecoversTheModelThatMadeTheOutcomes) {
  const WinRateModel truths[] = {
      {{-142.72052667, 372.35176398, -340.71073572, 415.23490212}, {5.93832785, 15.61267078, -30.57816876, 69.63866711}},
      {{0, 0, -150, 280}, {0, 0, 60, 250}},
  };
  for (const WinRateModel& truth : truths) {
    const WinRateHistogram histogram = histogram_of(truth);
    const auto fits = fit_each_material(histogram, 1000);
    ASSERT_EQ(fits.size(), std::size_t(WinRateHistogram::MATERIAL_MAX - WinRateHistogram::MATERIAL_MIN + 1));
    for (const MaterialFit& fit : fits) {
      EXPECT_NEAR(fit.a, truth.a_at(fit.material), 0.01 * truth.a_at(fit.material)) << fit.material;
      EXPECT_NEAR(fit.b, truth.b_at(fit.material), 0.01 * truth.b_at(fit.material)) << fit.material;
    }
    const WinRateModel model = fit_win_rate_model(histogram, fits);
    for (int m : {17, 30, 45, 58, 70, 78}) {
      EXPECT_NEAR(model.a_at(m), truth.a_at(m), 0.01 * truth.a_at(m)) << m;
      EXPECT_NEAR(model.b_at(m), truth.b_at(m), 0.01 * truth.b_at(m)) << m;
    }
    // The counts are rounded, so the fit may beat the truth but must not be worse; 1e-6 allows for
    // floating-point error.
    EXPECT_LE(win_rate_loss(histogram, model), win_rate_loss(histogram, truth) + 1e-6);
  }
}

TEST(WinRateFit, DecidedScoresAndMaterialOutsideTheRangeAreHandled) {
  WinRateHistogram histogram;
  histogram.add(58, WinRateHistogram::SCORE_LIMIT + 1, +1);  // decided: not counted
  histogram.add(58, -WinRateHistogram::SCORE_LIMIT - 1, -1);
  histogram.add(3, 100, +1);   // clamped to the lowest material
  histogram.add(90, -40, 0);   // clamped to the highest
  EXPECT_EQ(histogram.total(), 2u);
  EXPECT_EQ(histogram.positions(WinRateHistogram::MATERIAL_MIN), 1u);
  EXPECT_EQ(histogram.positions(WinRateHistogram::MATERIAL_MAX), 1u);
  const auto cells = histogram.cells(WinRateHistogram::MATERIAL_MAX);
  ASSERT_EQ(cells.size(), 1u);
  // Only the material was clamped; the score is kept as given.
  EXPECT_EQ(cells[0].score, -40);
  EXPECT_EQ(cells[0].n[1], 1u);
}

}  // namespace
}  // namespace Tarnwick::Training
