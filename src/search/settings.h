// What the user chose for the search, as typed values. The front end fills
// one from its options before every search and every rebuild of the threads
// (the options cannot change while a search runs), so no search code looks an
// option up by its name.
#pragma once

#include <cstddef>
#include <string>

#include "search/timeman.h"
#include "syzygy/tbprobe.h"

namespace Tarnwick::Search {

struct Settings {
  std::size_t threads = 1;
  std::string numa_policy = "auto";  // as the NumaPolicy option spells it
  std::size_t multi_pv = 1;
  int skill_level = 20;
  bool limit_strength = false;
  int elo = 1320;  // used with limit_strength
  bool show_wdl = false;
  TimeOptions time;
  Tablebases::ProbeSettings tablebases;
};

}  // namespace Tarnwick::Search
