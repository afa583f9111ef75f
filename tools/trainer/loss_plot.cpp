/*
 * Keeps the loss history of a run as text rows and draws it as a standalone SVG. Rows are appended
 * one at a time; read_loss_log() parses them back and also rewrites the log, so reading changes
 * the file. The points it returns have the form write_loss_plot() takes. A negative loss means no
 * value throughout: it survives the round trip through the CSV and is left out of the drawing.
 */
#include "trainer/loss_plot.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace Tarnwick::Training {

void append_loss_log(const std::string& csv, const LossPoint& p) {
  std::ofstream out(csv, std::ios::app);
  char line[256];
  // The seven fields and their order must match the sscanf in read_loss_log(), which stops at the
  // first row that does not yield all seven.
  std::snprintf(line, sizeof line, "%ld,%llu,%.4g,%.4g,%.7f,%.7f,%.0f\n", p.superbatch,
                static_cast<unsigned long long>(p.positions), p.lr, p.lambda, p.train_loss, p.validation_loss, p.rate);
  out << line;
}

std::vector<LossPoint> read_loss_log(const std::string& csv, long superbatches) {
  std::vector<LossPoint> points;
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);  // header
  // Accepted lines are kept as text, so the rewrite below restores them unchanged instead of
  // formatting the parsed numbers again.
  std::vector<std::string> kept = {line};
  while (std::getline(in, line)) {
    LossPoint p;
    unsigned long long positions = 0;
    // Reading ends at the first malformed or too late row, and whatever follows is dropped with
    // it, even rows that would parse. With superbatches = 10, a row for 11 ends the loop.
    if (std::sscanf(line.c_str(), "%ld,%llu,%lf,%lf,%lf,%lf,%lf", &p.superbatch, &positions, &p.lr, &p.lambda,
                    &p.train_loss, &p.validation_loss, &p.rate) != 7 ||
        p.superbatch > superbatches)
      break;
    p.positions = positions;
    points.push_back(p);
    kept.push_back(line);
  }
  // Rows written after the checkpoint was taken are dropped.
  std::ofstream out(csv, std::ios::trunc);
  for (const std::string& k : kept) out << k << "\n";
  return points;
}

void write_loss_plot(const std::string& svg, const std::vector<LossPoint>& points) {
  constexpr double W = 800, H = 450, LEFT = 70, RIGHT = 20, TOP = 30, BOTTOM = 50;
  double lo = 1e9, hi = -1e9, xmax = 1;
  for (const LossPoint& p : points) {
    for (double v : {p.train_loss, p.validation_loss})
      if (v >= 0) lo = std::min(lo, v), hi = std::max(hi, v);
    xmax = std::max(xmax, double(p.positions));
  }
  // The bounds are still crossed when no loss was plotted, so a default range stands in. Equal
  // losses are spread next, because y() divides by hi - lo.
  if (lo > hi) lo = 0, hi = 1;
  if (hi - lo < 1e-9) hi = lo + 1e-3;
  const double pad = 0.05 * (hi - lo);
  lo -= pad;
  hi += pad;
  auto x = [&](double v) { return LEFT + (W - LEFT - RIGHT) * v / xmax; };
  // SVG y grows downwards, so hi maps to 30 and lo to 400; x() maps 0 to 70 and xmax to 780.
  auto y = [&](double v) { return TOP + (H - TOP - BOTTOM) * (hi - v) / (hi - lo); };

  std::ostringstream s;
  s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H
    << "\" font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  s << "<text x=\"" << LEFT << "\" y=\"18\">loss per superbatch (blue: training, red: validation)</text>\n";
  for (int i = 0; i <= 5; ++i) {
    const double v = lo + (hi - lo) * i / 5;
    char label[32];
    std::snprintf(label, sizeof label, "%.5f", v);
    s << "<line x1=\"" << LEFT << "\" x2=\"" << W - RIGHT << "\" y1=\"" << y(v) << "\" y2=\"" << y(v)
      << "\" stroke=\"#ddd\"/><text x=\"4\" y=\"" << y(v) + 4 << "\">" << label << "</text>\n";
  }
  for (int i = 0; i <= 4; ++i) {
    const double v = xmax * i / 4;
    char label[32];
    std::snprintf(label, sizeof label, "%.3gM", v / 1e6);
    s << "<text x=\"" << x(v) - 12 << "\" y=\"" << H - BOTTOM + 18 << "\">" << label << "</text>\n";
  }
  s << "<text x=\"" << W / 2 - 40 << "\" y=\"" << H - 10 << "\">positions trained</text>\n";
  auto curve = [&](bool validation, const char* colour) {
    std::ostringstream pts;
    int n = 0;
    for (const LossPoint& p : points) {
      const double v = validation ? p.validation_loss : p.train_loss;
      if (v < 0) continue;
      pts << x(double(p.positions)) << "," << y(v) << " ";
      ++n;
    }
    // Without this check a run that never validated would emit a polyline with no points.
    if (n) s << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"2\" points=\"" << pts.str() << "\"/>\n";
  };
  curve(false, "#1f5fbf");
  curve(true, "#c0392b");
  s << "</svg>\n";
  std::ofstream(svg, std::ios::trunc) << s.str();
}

}  // namespace Tarnwick::Training
