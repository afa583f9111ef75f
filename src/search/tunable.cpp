#include "search/tunable.h"

#include <cmath>
#include <type_traits>

namespace Tarnwick::Tuning {

namespace {

// Filled while the program starts (by the registrations of the parameter
// headers), read-only afterwards.
std::vector<Entry>& registry() {
  static std::vector<Entry> all;
  return all;
}

}  // namespace

const std::vector<Entry>& entries() { return registry(); }

#ifdef VELMORA_TUNING

namespace {

// The power of ten that turns `value` into a whole number of at least 1000
// units (steps of 0.1% or finer) dividing back to exactly `value`.
double units_per_one(double value) {
  double scale = 1;
  while (scale < 1e12 &&
         (std::abs(value) * scale < 1000 || double(std::llround(value * scale)) / scale != value))
    scale *= 10;
  return scale;
}

// Positive values range over 1..2 x value (0 would turn a divisor into a
// crash), negative ones over value +- half of it.
Entry spin_entry(const char* name, int value) {
  const int half = value / 2;
  if (value > 0) return {name, value, 1, 2 * value, nullptr};
  if (value < 0) return {name, value, value + half, value - half, nullptr};
  return {name, 0, -100, 100, nullptr};
}

}  // namespace

template <typename T>
Registration<T>::Registration(const char* name, T& target) {
  const double scale = std::is_floating_point_v<T> ? units_per_one(double(target)) : 1.0;
  Entry entry = spin_entry(name, int(std::llround(double(target) * scale)));
  entry.set = [&target, scale](int v) { target = T(double(v) / scale); };
  registry().push_back(std::move(entry));
}

template struct Registration<int>;
template struct Registration<std::int64_t>;
template struct Registration<double>;

#endif

}  // namespace Tarnwick::Tuning
