/*
 * Keeps the engine's options as text and converts them when they are read. A "setoption" line is
 * split into name and value, the entry is looked up, and Option::assign checks the text against
 * the option's type before storing it and running its action. Text that fails a check is dropped
 * silently, without running the action. Whatever report the action returns goes to the listener of
 * the map that owns the option, a link that exists only after OptionsMap::add.
 */
#include "uci/options.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/console.h"

namespace Tarnwick {

namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return fold(x) == fold(y); });
}

// A complete base-10 signed 64-bit integer: optional sign, digits, nothing else.
std::optional<std::int64_t> parse_int64(const std::string& text) {
  // std::from_chars accepts a minus but no plus, so the plus is skipped by hand. Overflow shows up
  // in ec, and trailing text such as "12x" in ptr.
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  if (first == last || (*first != '-' && (*first < '0' || *first > '9'))) return std::nullopt;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value, 10);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

// Shared by every map, so indices within one map may have gaps; only their order matters.
std::size_t next_option_index = 0;  // process-wide creation counter

}  // namespace

// Names that differ only in ASCII case compare as equivalent. Comparing as unsigned char puts
// bytes above 127 after the ASCII ones.
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](char x, char y) { return (unsigned char)fold(x) < (unsigned char)fold(y); });
}

Option::Option(const char* default_text, OnChange action)
    : default_value(default_text), current_value(default_text), type("string"),
      on_change(std::move(action)) {}

// current_value copies default_value, which must therefore be declared before it in the class:
// members are initialised in declaration order.
Option::Option(int default_value_, int min_, int max_, OnChange action)
    : default_value(std::to_string(default_value_)), current_value(default_value),
      type("spin"), min(min_), max(max_), on_change(std::move(action)) {}

Option::Option(OnChange action) : type("button"), on_change(std::move(action)) {}

// The default text doubles as the list of choices: assign accepts its words and listing prints it
// whole, so "Off var Off var On" offers Off and On.
Option Option::combo(const std::string& default_text, OnChange action) {
  Option option(default_text.c_str(), std::move(action));
  option.type = "combo";
  return option;
}

int Option::as_int() const {
  if (type == "spin") {
    const char* first = current_value.data();
    const char* last = first + current_value.size();
    // assign stores a spin value as typed, so "+16" can be in here, and std::from_chars would stop
    // at the plus.
    if (first != last && *first == '+') ++first;
    int value = 0;
    std::from_chars(first, last, value);
    return value;
  }
  // Other types give 1 for exactly "true" and 0 for anything else.
  return current_value == "true";
}

void Option::assign(const std::string& text) {
  if (type != "button" && type != "string" && text.empty()) return;
  if (type == "check" && text != "true" && text != "false") return;
  if (type == "spin") {
    // Parsed in 64 bits so that 3000000000 is compared with the limits instead of overflowing an
    // int first.
    auto value = parse_int64(text);
    if (!value || *value < min || *value > max) return;
  }
  if (type == "combo") {
    std::istringstream words(default_value);
    bool listed = false;
    for (std::string word; words >> word;)
      listed |= equal_ignoring_case(word, text);
    // "var" separates the choices in the default text and would otherwise count as one of them.
    if (!listed || text == "var") return;
  }

  if (type == "string")
    current_value = text == "<empty>" ? "" : text;
  else if (type != "button")
    current_value = text;

  // Runs after the value is stored, so the action reads the new one, and it runs even when the
  // value did not change. A button stores nothing and only gets here.
  if (on_change) {
    std::optional<std::string> report = on_change(*this);
    if (report && owner && owner->report_listener) owner->report_listener(report);
  }
}

void OptionsMap::add(const std::string& name, const Option& option) {
  if (entries.count(name)) {
    std::cerr << "Option \"" << name << "\" was already added!" << std::endl;
    std::exit(1);
  }
  // Index and owner are set on the stored copy, not on the argument. The owner is a plain address,
  // so the map must not move while its options are in use. The action is not run for the default
  // value.
  Option& stored = entries[name] = option;
  stored.index = next_option_index++;
  stored.owner = this;
}

bool OptionsMap::contains(const std::string& name) const { return entries.count(name) != 0; }

// An unknown name throws std::out_of_range.
Option& OptionsMap::get(const std::string& name) { return entries.at(name); }

const Option& OptionsMap::get(const std::string& name) const { return entries.at(name); }

void OptionsMap::apply_setoption(std::istream& is) {
  std::string token, name, value;
  is >> token;  // "name"
  // Words are joined by single spaces: "name Clear Hash" gives the name "Clear Hash" and an empty
  // value, which is enough to press a button. The first "value" ends the name, so no option name
  // may contain that word.
  while (is >> token && token != "value")
    name += (name.empty() ? "" : " ") + token;
  while (is >> token)
    value += (value.empty() ? "" : " ") + token;

  auto it = entries.find(name);
  if (it == entries.end()) {
    sync_println("No such option: " + name);
    return;
  }
  it->second.assign(value);
}

std::string OptionsMap::listing() const {
  // The map iterates in name order; sorting pointers by index restores the order in which the
  // options were added.
  std::vector<std::pair<const std::string*, const Option*>> ordered;
  for (const auto& [name, option] : entries) ordered.emplace_back(&name, &option);
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.second->index < b.second->index; });

  std::ostringstream out;
  for (const auto& [name, o] : ordered) {
    out << "\noption name " << *name << " type " << o->type;
    if (o->type == "check" || o->type == "combo")
      out << " default " << o->default_value;
    else if (o->type == "string")
      out << " default " << (o->default_value.empty() ? "<empty>" : o->default_value);
    else if (o->type == "spin")
      out << " default " << std::stoi(o->default_value) << " min " << o->min << " max " << o->max;
  }
  return out.str();
}

int processor_count() {
  // Either source may fail, hardware_concurrency() with 0 and sysconf with -1, so the larger
  // usable answer wins; 0 is returned if both fail.
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return std::max<int>(int(std::thread::hardware_concurrency()), online > 0 ? int(online) : 0);
}

int max_threads() {
  // Computed once, on the first call. The processor count matters only above 256: 384 processors
  // allow 1536 threads, 8 still allow 1024.
  static const int maximum = std::max(1024, 4 * processor_count());
  return maximum;
}

}  // namespace Tarnwick
