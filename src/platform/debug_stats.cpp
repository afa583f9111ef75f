/*
 * Gathers counts and sums in static arrays of atomic slots, one array per kind of statistic, and
 * prints derived figures from them. Element 0 of a slot counts its samples, and the report skips
 * slots where it is zero. Each element is updated atomically on its own, not the slot as a whole,
 * so a report taken during recording may combine a new count with an old sum. A slot number
 * outside the array makes at() throw.
 */
#include "platform/debug_stats.h"

#include <array>
#include <atomic>
#include <cmath>
#include <iostream>
#include <limits>

namespace Tarnwick {

namespace {

constexpr int SLOT_NB = 32;

template <std::size_t N>
struct DebugSlot {
  std::array<std::atomic<std::int64_t>, N> data{};
  std::atomic<std::int64_t>& operator[](std::size_t i) { return data[i]; }
};

// Element 1 is the maximum and element 2 the minimum. They start at the opposite ends of the range
// so that the first sample replaces both.
struct ExtremeSlot : DebugSlot<3> {
  ExtremeSlot() {
    data[1] = std::numeric_limits<std::int64_t>::min();
    data[2] = std::numeric_limits<std::int64_t>::max();
  }
};

std::array<DebugSlot<2>, SLOT_NB> hit;
std::array<DebugSlot<2>, SLOT_NB> mean;
std::array<DebugSlot<3>, SLOT_NB> stdev;
std::array<ExtremeSlot, SLOT_NB> extremes;
std::array<DebugSlot<6>, SLOT_NB> correl;

}  // namespace

void dbg_hit_on(bool condition, int slot) {
  ++hit.at(slot)[0];
  if (condition) ++hit.at(slot)[1];
}

void dbg_mean_of(std::int64_t value, int slot) {
  ++mean.at(slot)[0];
  mean.at(slot)[1] += value;
}

void dbg_stdev_of(std::int64_t value, int slot) {
  ++stdev.at(slot)[0];
  stdev.at(slot)[1] += value;
  stdev.at(slot)[2] += value * value;
}

void dbg_extremes_of(std::int64_t value, int slot) {
  ++extremes.at(slot)[0];
  auto& maximum = extremes.at(slot)[1];
  // A failed exchange reloads seen, so the loop retries only while value is still larger. With a
  // maximum of 5 and value 9, another thread storing 12 first makes seen 12 and ends the loop.
  for (std::int64_t seen = maximum; seen < value && !maximum.compare_exchange_weak(seen, value);) {
  }
  auto& minimum = extremes.at(slot)[2];
  for (std::int64_t seen = minimum; seen > value && !minimum.compare_exchange_weak(seen, value);) {
  }
}

void dbg_correl_of(std::int64_t x, std::int64_t y, int slot) {
  auto& s = correl.at(slot);
  ++s[0];
  s[1] += x;
  s[2] += x * x;
  s[3] += y;
  s[4] += y * y;
  s[5] += x * y;
}

void print_debug_stats() {
  auto e = [](std::int64_t x) { return double(x); };

  for (int i = 0; i < SLOT_NB; ++i)
    if (std::int64_t n = hit[i][0])
      std::cerr << "Hit #" << i << ": Total " << n << " Hits " << hit[i][1]
                << " Hit Rate (%) " << 100.0 * e(hit[i][1]) / e(n) << std::endl;

  for (int i = 0; i < SLOT_NB; ++i)
    if (std::int64_t n = mean[i][0])
      std::cerr << "Mean #" << i << ": Total " << n << " Mean " << e(mean[i][1]) / e(n) << std::endl;

  for (int i = 0; i < SLOT_NB; ++i)
    if (std::int64_t n = stdev[i][0]) {
      double m = e(stdev[i][1]) / e(n);
      // Mean of the squares minus square of the mean: samples 2 and 4 give 20 / 2 - 3 * 3 = 1, so
      // a deviation of 1.
      double r = std::sqrt(e(stdev[i][2]) / e(n) - m * m);
      std::cerr << "Stdev #" << i << ": Total " << n << " Stdev " << r << std::endl;
    }

  for (int i = 0; i < SLOT_NB; ++i)
    if (std::int64_t n = extremes[i][0])
      std::cerr << "Extremity #" << i << ": Total " << n << " Min " << extremes[i][2] << " Max "
                << extremes[i][1] << std::endl;

  for (int i = 0; i < SLOT_NB; ++i)
    if (std::int64_t n = correl[i][0]) {
      auto& s = correl[i];
      double mx = e(s[1]) / e(n), my = e(s[3]) / e(n);
      double sx = std::sqrt(e(s[2]) / e(n) - mx * mx);
      double sy = std::sqrt(e(s[4]) / e(n) - my * my);
      // Covariance over the product of the deviations. The pairs (1, 2) and (2, 4) give (5 - 1.5 *
      // 3) / (0.5 * 1) = 1.
      double r = (e(s[5]) / e(n) - mx * my) / (sx * sy);
      std::cerr << "Correl. #" << i << ": Total " << n << " Coefficient " << r << std::endl;
    }
}

}  // namespace Tarnwick
