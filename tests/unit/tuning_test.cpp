// The tuning registry: empty in a normal build; in a tuning build
// (-DVELMORA_TUNING=ON) every tunable constant is a spin option whose
// "setoption" changes the value the search reads.
#include <gtest/gtest.h>

#include "search/tunable.h"

#ifdef VELMORA_TUNING

#include <algorithm>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>

#include "core/bitboard.h"
#include "core/position.h"
#include "search/parameters.h"
#include "search/time_parameters.h"
#include "uci/engine.h"

using namespace Tarnwick;

namespace {

class TuningBuild : public ::testing::Test {
 protected:
  // Runs once, before the first test constructs its fixture, so the bitboard and position tables
  // are ready when the Engine member is built.
  static void SetUpTestSuite() {
    init_bitboards();
    Position::init();
  }

  // Throws on an unknown name, so a renamed constant fails the test with that name instead of
  // dereferencing end().
  static const Tuning::Entry& entry(const std::string& name) {
    const auto& all = Tuning::entries();
    auto it = std::find_if(all.begin(), all.end(), [&](const Tuning::Entry& e) { return e.name == name; });
    if (it == all.end()) throw std::runtime_error("no tunable " + name);
    return *it;
  }

  // Hands the option parser the words that follow "setoption", in the form "name X value 15", so
  // the tests go through the text path instead of writing the constant directly.
  void setoption(const std::string& name, int value) {
    std::istringstream command("name " + name + " value " + std::to_string(value));
    engine.get_options().apply_setoption(command);
  }

  // Googletest builds a new fixture, and so a new engine, for each test, but the constants live
  // outside it. A test that changes one has to put the default back.
  Engine engine;
};

}  // namespace

TEST_F(TuningBuild, EveryTunableConstantIsASpinOptionAroundItsValue) {
  ASSERT_FALSE(Tuning::entries().empty());
  std::set<std::string> names;
  for (const Tuning::Entry& e : Tuning::entries()) {
    SCOPED_TRACE(e.name);
    // insert() reports false for a duplicate, and entry() would only ever find the first of two
    // equal names.
    EXPECT_TRUE(names.insert(e.name).second);
    EXPECT_LT(e.min, e.default_value);
    EXPECT_LT(e.default_value, e.max);
    ASSERT_TRUE(engine.get_options().contains(e.name));
    const Option& option = engine.get_options()[e.name];
    EXPECT_EQ(option.type_name(), "spin");
    EXPECT_EQ(option.default_text(), std::to_string(e.default_value));
  }
}

TEST_F(TuningBuild, SetoptionChangesTheValueTheSearchReads) {
  const int margin = entry("RFP_MARGIN_BASE").default_value;
  ASSERT_EQ(Search::RFP_MARGIN_BASE, margin);
  setoption("RFP_MARGIN_BASE", margin + 15);
  EXPECT_EQ(Search::RFP_MARGIN_BASE, margin + 15);
  // Restores the value for whatever runs later in this process.
  setoption("RFP_MARGIN_BASE", margin);
  EXPECT_EQ(Search::RFP_MARGIN_BASE, margin);

  // A fractional constant counts in units of 10^-7 here and takes its
  // default back exactly.
  const double share = TimeParameters::OPTIMUM_CONSTANT_BASE;
  const int units = entry("OPTIMUM_CONSTANT_BASE").default_value;
  // Exact equality is meant here: the integer default divided by 1e7 has to give the very same
  // double. The doubled value below is compared with DOUBLE_EQ, which tolerates a few units of
  // rounding.
  EXPECT_EQ(double(units) / 1e7, share);
  setoption("OPTIMUM_CONSTANT_BASE", 2 * units);
  EXPECT_DOUBLE_EQ(TimeParameters::OPTIMUM_CONSTANT_BASE, 2 * share);
  setoption("OPTIMUM_CONSTANT_BASE", units);
  EXPECT_EQ(TimeParameters::OPTIMUM_CONSTANT_BASE, share);
}

#else

TEST(Tuning, ANormalBuildRegistersNoTunableConstant) {
  static_assert(!Tarnwick::Tuning::ENABLED);
  EXPECT_TRUE(Tarnwick::Tuning::entries().empty());
}

#endif
