// UCI options: named, typed values listed by "uci" and changed by "setoption".
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Tarnwick {

class OptionsMap;

// Orders option names byte-wise after folding ASCII upper case to lower case,
// so "Hash" and "hash" name the same option.
struct CaseInsensitiveLess {
  bool operator()(std::string_view a, std::string_view b) const;
};

class Option {
 public:
  // Run after every accepted assignment; a returned text is reported to the
  // owning map's listener (the front end prints it as "info string" lines).
  using OnChange = std::function<std::optional<std::string>(const Option&)>;

  Option() = default;
  Option(const char* default_text, OnChange action = nullptr);           // string
  Option(int default_value, int min, int max, OnChange action = nullptr);  // spin
  // check; a template so that a lambda never converts to the default flag
  template <typename B>
    requires std::same_as<B, bool>
  Option(B default_value, OnChange action = nullptr) : Option(default_value ? "true" : "false", std::move(action)) {
    type = "check";
  }
  explicit Option(OnChange action);                                        // button

  // Combo option: the default text lists the choices ("a var b var c").
  static Option combo(const std::string& default_text, OnChange action = nullptr);

  int as_int() const;
  std::string as_string() const { return current_value; }
  operator int() const { return as_int(); }
  operator std::string() const { return as_string(); }

  // Applies a "setoption" value; invalid values are ignored silently.
  void assign(const std::string& text);

  // Attaches (or replaces) the on-change action after construction.
  void set_on_change(OnChange action) { on_change = std::move(action); }

  const std::string& type_name() const { return type; }
  const std::string& default_text() const { return default_value; }
  int max_value() const { return max; }

 private:
  friend class OptionsMap;

  std::string default_value;
  std::string current_value;
  std::string type;
  int min = 0, max = 0;
  std::size_t index = 0;
  OnChange on_change;
  OptionsMap* owner = nullptr;
};

class OptionsMap {
 public:
  using ReportListener = std::function<void(const std::optional<std::string>&)>;

  OptionsMap() = default;
  OptionsMap(const OptionsMap&) = delete;  // options point back at their map
  OptionsMap& operator=(const OptionsMap&) = delete;

  // Adds a copy of the option; a name added twice ends the process.
  void add(const std::string& name, const Option& option);
  bool contains(const std::string& name) const;
  Option& get(const std::string& name);
  const Option& get(const std::string& name) const;
  const Option& operator[](const std::string& name) const { return get(name); }

  void set_report_listener(ReportListener listener) { report_listener = std::move(listener); }

  // The body of "setoption": "name <words> [value <words>]".
  void apply_setoption(std::istream& is);

  // The option lines of the "uci" reply in creation order, each starting
  // with a newline.
  std::string listing() const;

 private:
  friend class Option;

  std::map<std::string, Option, CaseInsensitiveLess> entries;
  ReportListener report_listener;
};

// The number of processors the engine may use: the larger of the runtime's
// hardware-thread count and the operating system's online processor count.
int processor_count();

// Upper bound of the "Threads" option: max(1024, 4 * processor_count()),
// fixed at first use.
int max_threads();

}  // namespace Tarnwick
