// Tuning constants. A TUNABLE line declares one named constant of the search,
// the time management or the statistics. In a normal build it is a plain
// constexpr constant. A build configured with -DVELMORA_TUNING=ON turns it into
// a global variable recorded in the tuning registry, which the front end offers
// as a UCI spin option of the same name: a tuner then changes it with
// "setoption" between searches, without a rebuild.
//
// Constants that size arrays, serve in constant expressions or fix units stay
// plain constexpr: only weights, margins and limits of the rules are tunable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tarnwick::Tuning {

// One tunable constant as a spin option. A fractional constant counts in units
// of a power of ten that give it at least 1000 units and hold it exactly
// (0.0029869 is 29869 units of 10^-7, 0.5 is 5000 units of 10^-4), so that the
// default is exactly today's value.
struct Entry {
  std::string name;
  int default_value, min, max;
  std::function<void(int)> set;  // assigns a value in option units
};

// The tunable constants of this build, in the order they were declared
// within each header; empty unless the build is a tuning build.
const std::vector<Entry>& entries();

#ifdef VELMORA_TUNING

inline constexpr bool ENABLED = true;

// Records `target` under `name`, its present value being the default.
template <typename T>
struct Registration {
  Registration(const char* name, T& target);
};

#define TUNABLE(type, name, value) \
  inline type name = value;        \
  inline const ::Tarnwick::Tuning::Registration<type> name##_REGISTRATION { #name, name }

#else

inline constexpr bool ENABLED = false;

#define TUNABLE(type, name, value) constexpr type name = value

#endif

}  // namespace Tarnwick::Tuning
