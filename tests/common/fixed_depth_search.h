// Searches a position through the engine facade to a fixed depth, the way
// the unit tests of whole searches do; the reports go to the listeners the
// caller set on the engine.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/position.h"
#include "search/limits.h"
#include "uci/engine.h"

namespace Tarnwick::Test {

// Sets the engine's position to fen (a fresh game history) and searches it to
// depth, returning once the search has ended.
inline void search_to_depth(Engine& engine, const std::string& fen, int depth) {
  StateListPtr& states = engine.get_states();
  states = std::make_unique<StateList>(1);
  EXPECT_FALSE(engine.get_position().set_from_fen(fen, false, states->back())) << fen;
  Search::LimitsType limits;
  limits.depth = depth;
  limits.start_time = now_ms();
  engine.go(limits);
  engine.wait_until_idle();
}

}  // namespace Tarnwick::Test
