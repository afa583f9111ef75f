/*
 * Checks how options parse, store and report their values, from a single assignment up to whole
 * setoption lines. Most tests share a table with one option of each kind whose actions add to a
 * common counter, so the number of accepted assignments can be read beside the stored text. Text
 * enters through assign directly or through apply_setoption, which finds the option by name first.
 * The remaining tests cover the listing, the report listener, duplicate names, the thread limit
 * and the constructors.
 */
#include "uci/options.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Tarnwick;

namespace {

// A small table with one option of every kind; each action counts its runs.
struct CountingTable {
  // The actions capture this, so they count into the object they were built in. A copied table
  // would still add to the runs of the original; build a new one instead.
  CountingTable() {
    auto count = [this](const Option&) -> std::optional<std::string> {
      ++runs;
      return std::nullopt;
    };
    options.add("Text", Option("abc", count));
    options.add("Number", Option(16, 1, 33554432, count));
    options.add("Signed", Option(0, -5, 5, count));
    options.add("Flag", Option(false, count));
    options.add("Press", Option(Option::OnChange(count)));
    options.add("Style", Option::combo("Solid var Solid var Risky", count));
  }

  // Takes what follows the word setoption on a command line, beginning with "name".
  void setoption(const std::string& args) {
    std::istringstream is(args);
    options.apply_setoption(is);
  }

  OptionsMap options;
  int runs = 0;
};

// The test framework constructs a new fixture for each test, so runs starts at 0 and the options
// at their defaults.
struct OptionsFixture : ::testing::Test, CountingTable {};

}  // namespace

TEST_F(OptionsFixture, AssignmentRules) {
  struct Case {
    const char* name;
    const char* value;
    bool accepted;
    const char* stored;  // value in force afterwards
  };
  // An accepted value is kept as typed, so "+64" stays "+64", while a rejected one leaves the
  // default. The Number rows probe both ends of the range: 1 and 33554432 pass, 0 and 33554433
  // fail. Style ignores case but keeps the spelling it was given, and the separator word "var" is
  // not a choice.
  const Case cases[] = {
      {"Number", "64", true, "64"},
      {"Number", "+64", true, "+64"},
      {"Number", "1", true, "1"},
      {"Number", "33554432", true, "33554432"},
      {"Number", "0", false, "16"},
      {"Number", "33554433", false, "16"},
      {"Number", "2.5", false, "16"},
      {"Number", "1e3", false, "16"},
      {"Number", "12x", false, "16"},
      {"Number", "+-3", false, "16"},
      {"Number", "-", false, "16"},
      {"Number", "99999999999999999999", false, "16"},
      {"Number", "", false, "16"},
      {"Number", "1 2", false, "16"},
      {"Signed", "-5", true, "-5"},
      {"Signed", "-6", false, "0"},
      {"Flag", "true", true, "true"},
      {"Flag", "TRUE", false, "false"},
      {"Flag", "1", false, "false"},
      {"Flag", "", false, "false"},
      {"Text", "", true, ""},
      {"Text", "<empty>", true, ""},
      {"Text", "a  b", true, "a  b"},
      {"Press", "", true, ""},
      {"Press", "anything", true, ""},
      {"Style", "risky", true, "risky"},
      {"Style", "var", false, "Solid var Solid var Risky"},
      {"Style", "Other", false, "Solid var Solid var Risky"},
      {"Style", "", false, "Solid var Solid var Risky"},
  };
  for (const Case& c : cases) {
    // A new table for each row keeps an earlier accepted value from showing up as the stored text
    // of a later rejected one.
    CountingTable fresh;
    fresh.options.get(c.name).assign(c.value);
    EXPECT_EQ(fresh.runs, c.accepted ? 1 : 0) << c.name << " = '" << c.value << "'";
    EXPECT_EQ(fresh.options[c.name].as_string(), c.stored) << c.name << " = '" << c.value << "'";
  }
}

TEST_F(OptionsFixture, ActionRunsOnEveryAcceptedAssignment) {
  // The default is already 16, so neither call changes the value, yet both must run the action.
  options.get("Number").assign("16");
  options.get("Number").assign("16");
  EXPECT_EQ(runs, 2);
}

TEST_F(OptionsFixture, SetoptionMatchesNamesCaseInsensitivelyAndRejoinsWords) {
  setoption("name number value 64");
  EXPECT_EQ(options["Number"].as_int(), 64);
  // The value is read word by word and joined with single spaces, so the runs of blanks and the
  // trailing one vanish. A direct assign keeps them, as the "a  b" row above shows.
  setoption("name TEXT value  my   engine.log ");
  EXPECT_EQ(options["Text"].as_string(), "my engine.log");
  // Without a value part the option receives the empty string, which a string option accepts.
  setoption("name Text");
  EXPECT_EQ(options["Text"].as_string(), "");
  setoption("name Press");
  // One run for each of the four setoption lines above, the button press included.
  EXPECT_EQ(runs, 4);
}

TEST_F(OptionsFixture, ReadsConvertTheStoredText) {
  setoption("name Flag value true");
  EXPECT_EQ(options["Flag"].as_int(), 1);
  // The text is still the default "abc", which is not a number and reads as 0.
  EXPECT_EQ(options["Text"].as_int(), 0);
  setoption("name Signed value -3");
  EXPECT_EQ(options["Signed"].as_int(), -3);
  // The sign stays in the stored text, so the conversion has to cope with it on reading.
  setoption("name Number value +64");
  EXPECT_EQ(options["Number"].as_int(), 64);
}

TEST_F(OptionsFixture, ListingFollowsCreationOrderNotNameOrder) {
  // Every entry starts with a newline, and the button has no default part. Sorting by name would
  // put Flag first, so the expected text fails if the map's own order leaks into the listing.
  EXPECT_EQ(options.listing(),
            "\noption name Text type string default abc"
            "\noption name Number type spin default 16 min 1 max 33554432"
            "\noption name Signed type spin default 0 min -5 max 5"
            "\noption name Flag type check default false"
            "\noption name Press type button"
            "\noption name Style type combo default Solid var Solid var Risky");
}

TEST_F(OptionsFixture, ActionTextGoesToTheReportListener) {
  std::vector<std::string> reports;
  // The lambda dereferences its argument, so it relies on being called only when an action
  // returned a text.
  options.set_report_listener([&](const std::optional<std::string>& text) { reports.push_back(*text); });
  // Replaces the counting action of this one option; the others keep theirs, which return nothing.
  options.get("Flag").set_on_change([](const Option& o) -> std::optional<std::string> {
    return "flag is " + o.as_string();
  });
  setoption("name Flag value true");
  setoption("name Number value 20");  // its action returns nothing
  EXPECT_EQ(reports, std::vector<std::string>{"flag is true"});
}

TEST(OptionsMapDeath, AddingANameTwiceEndsTheProcess) {
  // The statement runs in a child process, so its exit does not end the test run. The names differ
  // only in case and still collide, and the message quotes the second spelling.
  EXPECT_EXIT(
      {
        OptionsMap options;
        options.add("Hash", Option(16, 1, 64));
        options.add("hash", Option(16, 1, 64));
      },
      ::testing::ExitedWithCode(1), "Option \"hash\" was already added!");
}

TEST(ThreadsMaximum, IsAtLeast1024AndFourTimesTheProcessors) {
  // With 8 processors 4 * 8 = 32 is below the floor, giving 1024; with 300 the result is 1200.
  EXPECT_EQ(max_threads(), std::max(1024, 4 * processor_count()));
  EXPECT_GE(processor_count(), 1);
}

TEST(OptionKinds, ConstructorsSetTypeAndValues) {
  auto none = [](const Option&) -> std::optional<std::string> { return std::nullopt; };
  // The spin arguments are default, minimum and maximum, in that order.
  const Option button(none), check(true, none), text("x", none), spin(3, 1, 9, none);
  EXPECT_EQ(button.type_name(), "button");
  EXPECT_EQ(button.as_string(), "");
  EXPECT_EQ(check.type_name(), "check");
  EXPECT_EQ(check.as_string(), "true");
  EXPECT_EQ(text.type_name(), "string");
  EXPECT_EQ(spin.type_name(), "spin");
  EXPECT_EQ(spin.as_int(), 3);
}
