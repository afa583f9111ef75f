// win_rate_fit: fits the engine's win-rate model (the value that means a 50%
// chance of winning, by material) to the scores and results of game records.
//
//   win_rate_fit [--min-ply N] [--max-positions N] [--min-material-positions N] DATA_FILE...
//
// Prints the fit per material (for materials with at least N positions,
// default 2000), the cubic coefficients in the form
// core/win_rate.cpp uses, and how well the engine's present model and the new
// one explain the same positions.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "core/bitboard.h"
#include "core/position.h"
#include "core/win_rate.h"
#include "training/game_records.h"
#include "training/win_rate_fit.h"

using namespace Tarnwick;
using namespace Tarnwick::Training;

namespace {

// Command-line settings; the defaults filter nothing by ply and put no practical limit on the
// number of positions.
struct Arguments {
  int min_ply = 0;
  std::uint64_t min_material_positions = 2000;
  std::uint64_t max_positions = ~std::uint64_t(0);
  std::vector<std::string> files;
};

[[noreturn]] void usage() {
  std::cerr << "usage: win_rate_fit [--min-ply N] [--max-positions N] [--min-material-positions N] DATA_FILE...\n";
  std::exit(2);
}

// Options and files may be mixed in any order, and the options apply to all files. A numeric
// option in last place has no value, fails the first test and ends in usage() through the '-'
// branch.
Arguments read_arguments(int argc, char* argv[]) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool numeric = arg == "--min-ply" || arg == "--max-positions" || arg == "--min-material-positions";
    if (numeric && i + 1 < argc) {
      const long long value = std::atoll(argv[++i]);
      if (value < 0) usage();
      if (arg == "--min-ply") args.min_ply = int(value);
      if (arg == "--max-positions") args.max_positions = std::uint64_t(value);
      if (arg == "--min-material-positions") args.min_material_positions = std::uint64_t(value);
    } else if (!arg.empty() && arg[0] == '-') {
      usage();
    } else {
      args.files.push_back(arg);
    }
  }
  if (args.files.empty()) usage();
  return args;
}

// Mean negative log-likelihood of the histogram under the engine's present model.
double engine_loss(const WinRateHistogram& histogram) {
  // Weighted by positions over the same cells as the fitted model's loss, so the two figures
  // printed at the end can be compared directly.
  double loss = 0;
  for (int m = WinRateHistogram::MATERIAL_MIN; m <= WinRateHistogram::MATERIAL_MAX; ++m) {
    const auto params = win_rate_params(m);
    loss += double(histogram.positions(m)) * win_rate_loss(histogram.cells(m), params.a, params.b);
  }
  return histogram.total() ? loss / double(histogram.total()) : 0;
}

void print_cubic(const char* name, const std::array<double, 4>& c) {
  std::printf("  %s = ((%.8f * x + %.8f) * x + %.8f) * x + %.8f\n", name, c[0], c[1], c[2], c[3]);
}

}  // namespace

int main(int argc, char* argv[]) {
  // The tables are set up before any position is read from the files.
  init_bitboards();
  Position::init();
  const Arguments args = read_arguments(argc, argv);

  WinRateHistogram histogram;
  std::uint64_t seen = 0;
  for (const std::string& file : args.files) {
    try {
      for_each_training_position(file, [&](const TrainingPosition& tp) {
        // Positions before min_ply do not use up the limit, which runs across all files together.
        // The return leaves only this callback, so the positions after the limit are passed over
        // one by one.
        if (tp.ply < args.min_ply || seen >= args.max_positions) return;
        // Counted before add(), which drops scores beyond the limit; this is why the two totals
        // printed below can differ.
        ++seen;
        histogram.add(win_rate_material(tp.pos), tp.score, tp.result);
      });
    } catch (const TrainingDataError& e) {
      // One unreadable file ends the run, so no fit is printed from part of the data.
      std::cerr << "win_rate_fit: " << file << ": " << e.what() << "\n";
      return 1;
    }
  }
  std::printf("%llu positions read, %llu within +-%d\n", (unsigned long long)seen,
              (unsigned long long)histogram.total(), WinRateHistogram::SCORE_LIMIT);

  const auto fits = fit_each_material(histogram, args.min_material_positions);
  // A cubic has four coefficients, so it takes at least four different materials to determine it.
  if (fits.size() < 4) {
    std::cerr << "win_rate_fit: too few positions for a fit\n";
    return 1;
  }
  const WinRateModel model = fit_win_rate_model(histogram, fits);
  std::printf("material  positions   a(fit)   b(fit)   a(model)  b(model)  a(engine)\n");
  // Sets the separate fit of each material beside the smoothed model and the engine's present a,
  // which shows where the cubic departs from the data.
  for (const MaterialFit& f : fits)
    std::printf("%8d %10llu %8.1f %8.1f %9.1f %9.1f %9.1f\n", f.material, (unsigned long long)f.positions, f.a, f.b,
                model.a_at(f.material), model.b_at(f.material), win_rate_params(f.material).a);
  std::printf("fitted model (x = material / %d, material clamped to %d..%d):\n", WIN_RATE_MATERIAL_REFERENCE,
              WIN_RATE_MATERIAL_MIN, WIN_RATE_MATERIAL_MAX);
  print_cubic("a", model.a);
  print_cubic("b", model.b);
  constexpr int m = WIN_RATE_MATERIAL_REFERENCE;
  std::printf("at material %d: a = %.1f, b = %.1f (engine: a = %.1f, b = %.1f)\n", m, model.a_at(m), model.b_at(m),
              win_rate_params(m).a, win_rate_params(m).b);
  // Lower is better. The new model was fitted to these very positions, so its figure describes
  // this data and not how it would do on other games.
  std::printf("mean log-loss per position: engine's model %.5f, fitted model %.5f\n", engine_loss(histogram),
              win_rate_loss(histogram, model));
  return 0;
}
