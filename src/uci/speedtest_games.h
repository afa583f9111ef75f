// The recorded games whose positions the speed test searches.
#pragma once

#include "uci/benchmark.h"

namespace Tarnwick {

// Five games of 57, 52, 49, 41 and 59 positions.
const GameSet& speedtest_games();

}  // namespace Tarnwick
