// A one-line progress display on standard error, redrawn in place: a bar,
// the percentage done and the caller's figures.
#pragma once

#include <string>

namespace Tarnwick::Training {

// "1:02:03", "2:03" ("--:--" for a negative or unknown duration).
std::string format_duration(double seconds);

// "1234", "12.3k", "4.56M".
std::string format_count(double value);

class ProgressBar {
 public:
  // Redraws the line. `fraction` in [0, 1] fills the bar; a negative value
  // (no target known) leaves the bar out.
  void show(double fraction, const std::string& figures);
  // Ends the line, so that later output starts on a new one.
  void finish();

 private:
  std::size_t last_length = 0;
  bool shown = false;
};

}  // namespace Tarnwick::Training
