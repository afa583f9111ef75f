// The training log: one CSV row per superbatch and an SVG drawing of the
// loss curves, so that a run can be judged at a glance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tarnwick::Training {

struct LossPoint {
  long superbatch = 0;
  std::uint64_t positions = 0;  // positions trained on so far
  double lr = 0, lambda = 0;
  double train_loss = 0;
  double validation_loss = -1;  // negative: none
  double rate = 0;              // positions per second in this superbatch
};

void append_loss_log(const std::string& csv, const LossPoint& p);
// The rows of the first `superbatches` superbatches of a log (a resumed run
// continues its log).
std::vector<LossPoint> read_loss_log(const std::string& csv, long superbatches);
void write_loss_plot(const std::string& svg, const std::vector<LossPoint>& points);

}  // namespace Tarnwick::Training
