/*
 * Formats durations and counts as short text, and redraws one line on standard error by returning
 * to its start. show() remembers the length it printed so that the next call can blank the
 * leftovers; finish() ends the line and resets that memory.
 */
#include "training/progress_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Tarnwick::Training {

std::string format_duration(double seconds) {
  // NaN fails the comparison, so it is caught here along with negative values.
  if (!(seconds >= 0) || std::isinf(seconds)) return "--:--";
  // Rounds to the nearest second before splitting: 59.6 becomes 60 and prints as "1:00".
  const long total = long(seconds + 0.5);
  const long h = total / 3600, m = total / 60 % 60, s = total % 60;
  char text[32];
  if (h)
    std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", h, m, s);
  else
    std::snprintf(text, sizeof(text), "%ld:%02ld", m, s);
  return text;
}

std::string format_count(double value) {
  char text[32];
  if (value >= 1e9)
    std::snprintf(text, sizeof(text), "%.2fG", value / 1e9);
  else if (value >= 1e6)
    std::snprintf(text, sizeof(text), "%.2fM", value / 1e6);
  else if (value >= 1e4)
    std::snprintf(text, sizeof(text), "%.1fk", value / 1e3);
  else
    std::snprintf(text, sizeof(text), "%.0f", value);
  return text;
}

void ProgressBar::show(double fraction, const std::string& figures) {
  constexpr int WIDTH = 30;
  std::string line;
  if (fraction >= 0) {
    fraction = std::min(fraction, 1.0);
    // Truncated, so 0.99 fills 29 of the 30 cells. The cap at 1 above keeps the count of dots from
    // going negative.
    const int filled = int(fraction * WIDTH);
    char percent[16];
    std::snprintf(percent, sizeof(percent), "] %5.1f%%  ", 100 * fraction);
    line += '[';
    line.append(std::size_t(filled), '#');
    line.append(std::size_t(WIDTH - filled), '.');
    line += percent;
  }
  line += figures;
  const std::size_t length = line.size();
  // Blanks over the rest of a longer previous line.
  if (length < last_length) line += std::string(last_length - length, ' ');
  last_length = length;
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  shown = true;
}

void ProgressBar::finish() {
  if (shown) std::fputc('\n', stderr);
  shown = false;
  last_length = 0;
}

}  // namespace Tarnwick::Training
