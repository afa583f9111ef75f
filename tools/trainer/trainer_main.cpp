// trainer: trains the evaluation network on game-record files and writes a
// network file that the engine loads through "EvalFile".
//
//   trainer --out FILE [options] DATA_FILE...
//
// Options (defaults in brackets):
//   --init FILE          start from this network file or trainer checkpoint (a
//                        checkpoint keeps the factoriser rows) [fresh seeded start]
//   --resume FILE        continue an interrupted run from its checkpoint (same
//                        options and data as the interrupted run)
//   --no-revive          with --init of a network file: keep its all-zero parts
//   --superbatches N     length of the run in superbatches [10]
//   --superbatch-size N  positions per superbatch, rounded to whole batches [4000000]
//   --epochs X           instead of --superbatches: about X passes over the data
//   --batch N            positions per optimisation step [16384]
//   --lr X               Adam learning rate at the start [0.001]
//   --lr-end X           learning rate at the end [lr / 100]
//   --lr-schedule S      cosine or step (three drops) [cosine]
//   --lr-warmup N        steps over which the rate first rises linearly [0]
//   --lambda X           weight of the game result in the target at the start [0.5]
//   --lambda-end X       ... and at the end, linear in between [--lambda]
//   --scale X            internal units per unit of the logistic [250]
//   --score-scale X      ... for the recorded search scores in the target; a
//                        larger --scale than --score-scale makes the network's
//                        scores larger than its teacher's by that ratio [--scale]
//   --threads N          worker threads [all cores]
//   --seed N             random seed (initialisation, shuffling) [1]
//   --max-positions N    read at most N positions [all]
//   --validation X       share of the games held out for a validation loss,
//                        spread evenly over all files [0]
//   --validation-max N   held-out positions evaluated per superbatch [200000]
//   --no-factoriser      train without the shared piece-square rows
//   --threat-factoriser  also train shared rows for the threat and pawn-pair rows
//   --factoriser-init X  start the shared piece-square rows from uniform [-X, X]
//                        rather than zero (breaks the equality of the halves) [0]
//   --row-lr-gain X      learning-rate factor of the transformer rows other than
//                        the factoriser's [1]
//   --threat-row-lr-gain X     ... of the threat and pawn-pair rows among them [--row-lr-gain]
//   --threat-factor-lr-gain X  learning-rate factor of the threat and pawn-pair
//                        factoriser rows [1]
//   --output-lr-gain X   learning-rate factor of the output weights and bias [1]
//   --shared-stack       train one layer stack for every bucket and copy it to all
//   --checkpoint FILE    float state after each superbatch [OUT with .ckpt]
//   --simd NAME          avx2 or avx512 [the best the processor has]
//   --stop-after N       stop after N superbatches of this run (as if interrupted)
//   --description TXT    description stored in the network file
// Beside the network it writes OUT with .csv (one row per superbatch) and
// .svg (the loss curves).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/bitboard.h"
#include "core/position.h"
#include "trainer/export_check.h"
#include "trainer/float_network.h"
#include "trainer/kernels.h"
#include "trainer/trainer.h"
#include "trainer/training_set.h"

using namespace Tarnwick;
using namespace Tarnwick::Training;

namespace {

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "trainer: " << problem
            << "\nusage: trainer --out FILE [--init FILE] [--resume CHECKPOINT] [--superbatches N] "
               "[--superbatch-size N] [--epochs X] [--batch N] [--lr X] [--lr-end X] [--lr-schedule cosine|step] [--lr-warmup N] "
               "[--lambda X] [--lambda-end X] [--scale X] [--score-scale X] [--threads N] [--seed N] [--max-positions N] "
               "[--validation X] [--validation-max N] [--no-factoriser] [--threat-factoriser] [--factoriser-init X] [--no-revive] [--row-lr-gain X] "
               "[--threat-row-lr-gain X] [--threat-factor-lr-gain X] "
               "[--output-lr-gain X] [--shared-stack] [--checkpoint FILE] [--simd avx2|avx512] [--stop-after N] "
               "[--description TEXT] DATA_FILE...\n";
  std::exit(2);
}

struct CommandLine {
  TrainOptions train;
  std::vector<std::string> data;
  std::string out, init, resume, checkpoint, description = "Velmora network trained by the Velmora trainer.";
  std::uint64_t max_positions = 0;
  double epochs = 0, validation = 0;
  float factoriser_init = 0;
  bool revive = true, lr_end_given = false, lambda_end_given = false, superbatches_given = false;
  int stop_after = 0;
};

CommandLine parse(int argc, char** argv) {
  CommandLine cl;
  cl.train.threads = int(std::max(1u, std::thread::hardware_concurrency()));
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage("missing value for " + arg);
      return argv[++i];
    };
    auto number = [&]() -> double {
      const std::string v = value();
      char* end = nullptr;
      const double x = std::strtod(v.c_str(), &end);
      if (v.empty() || *end) usage("not a number for " + arg + ": " + v);
      return x;
    };
    if (arg == "--out") cl.out = value();
    else if (arg == "--init") cl.init = value();
    else if (arg == "--resume") cl.resume = value();
    else if (arg == "--no-revive") cl.revive = false;
    else if (arg == "--superbatches") cl.train.superbatches = int(number()), cl.superbatches_given = true;
    else if (arg == "--superbatch-size") cl.train.superbatch_positions = std::uint64_t(number());
    else if (arg == "--epochs") cl.epochs = number();
    else if (arg == "--batch") cl.train.batch_size = int(number());
    else if (arg == "--lr") cl.train.lr = float(number());
    else if (arg == "--lr-end") cl.train.lr_end = float(number()), cl.lr_end_given = true;
    else if (arg == "--lr-warmup") cl.train.warmup_steps = long(number());
    else if (arg == "--lr-schedule") {
      const std::string s = value();
      if (s != "cosine" && s != "step") usage("--lr-schedule is cosine or step");
      cl.train.step_schedule = s == "step";
    } else if (arg == "--output-lr-gain") cl.train.output_lr_gain = float(number());
    else if (arg == "--row-lr-gain") cl.train.row_lr_gain = float(number());
    else if (arg == "--threat-row-lr-gain") cl.train.threat_row_lr_gain = float(number());
    else if (arg == "--threat-factor-lr-gain") cl.train.threat_factor_lr_gain = float(number());
    else if (arg == "--shared-stack") cl.train.shared_stack = true;
    else if (arg == "--lambda") cl.train.lambda = float(number());
    else if (arg == "--lambda-end") cl.train.lambda_end = float(number()), cl.lambda_end_given = true;
    else if (arg == "--scale") cl.train.scale = float(number());
    else if (arg == "--score-scale") cl.train.score_scale = float(number());
    else if (arg == "--threads") cl.train.threads = int(number());
    else if (arg == "--seed") cl.train.seed = std::uint64_t(number());
    else if (arg == "--max-positions") cl.max_positions = std::uint64_t(number());
    else if (arg == "--validation") cl.validation = number();
    else if (arg == "--validation-max") cl.train.validation_max = std::size_t(number());
    else if (arg == "--no-factoriser") cl.train.factoriser = false;
    else if (arg == "--threat-factoriser") cl.train.threat_factoriser = true;
    else if (arg == "--factoriser-init") cl.factoriser_init = float(number());
    else if (arg == "--checkpoint") cl.checkpoint = value();
    else if (arg == "--simd") {
      const std::string s = value();
      if (!Kernels::select(s)) usage("--simd " + s + " is not available on this processor");
    } else if (arg == "--stop-after") cl.stop_after = int(number());
    else if (arg == "--description") cl.description = value();
    else if (arg.starts_with("--")) usage("unknown option " + arg);
    else cl.data.push_back(arg);
  }
  if (cl.out.empty()) usage("--out is required");
  if (cl.data.empty()) usage("no training data given");
  if (!cl.lr_end_given) cl.train.lr_end = cl.train.lr / 100;
  if (!cl.lambda_end_given) cl.train.lambda_end = cl.train.lambda;
  if (cl.checkpoint.empty()) cl.checkpoint = std::filesystem::path(cl.out).replace_extension(".ckpt").string();
  if (cl.train.superbatches < 0 || cl.train.batch_size < 1 || cl.train.threads < 1 || cl.train.scale <= 0 ||
      cl.train.score_scale < 0 ||
      cl.train.lambda < 0 || cl.train.lambda > 1 || cl.train.lambda_end < 0 || cl.train.lambda_end > 1 ||
      cl.validation < 0 || cl.validation >= 1 || cl.train.superbatch_positions < 1 || cl.epochs < 0 ||
      cl.train.warmup_steps < 0 || cl.factoriser_init < 0)
    usage("option value out of range");
  if (cl.epochs > 0 && cl.superbatches_given) usage("give --epochs or --superbatches, not both");
  return cl;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine cl = parse(argc, argv);
  init_bitboards();
  Position::init();
  try {
    TrainingSet data(cl.validation > 0 ? std::max(2, int(std::lround(1.0 / cl.validation))) : 0);
    // Every move of a file is at most one position of 4 bytes in the file.
    std::uintmax_t bytes = 0;
    for (const std::string& file : cl.data) bytes += std::filesystem::file_size(file);
    data.reserve(cl.max_positions ? std::min<std::uintmax_t>(cl.max_positions, bytes / 4) : bytes / 4);
    for (const std::string& file : cl.data) {
      const std::uint64_t n = data.load(file, cl.max_positions, cl.train.threads);
      std::cerr << file << ": " << n << " positions\n";
    }
    if (data.size() == 0) {
      std::cerr << "trainer: no training positions\n";
      return 1;
    }
    std::vector<std::uint32_t> training, held_out;
    data.split(training, held_out);
    if (cl.epochs > 0) {
      const double per_superbatch =
          double(std::max<std::uint64_t>(1, (cl.train.superbatch_positions + cl.train.batch_size / 2) /
                                                cl.train.batch_size)) * cl.train.batch_size;
      cl.train.superbatches = std::max(1, int(std::lround(cl.epochs * double(training.size()) / per_superbatch)));
    }

    FloatNetwork net;
    if (cl.init.empty() || Trainer::is_checkpoint(cl.init)) net.init_random(cl.train.seed, cl.factoriser_init);
    else {
      NetworkPtr start = make_network();
      std::ifstream in(cl.init, std::ios::binary);
      if (!in || !start->read_network(in)) {
        std::cerr << "trainer: cannot read the network file " << cl.init << "\n";
        return 1;
      }
      net.dequantise(*start);
      if (cl.revive) net.revive_unused(cl.train.seed);
    }

    Trainer trainer(net, data, cl.train);
    if (!cl.init.empty() && Trainer::is_checkpoint(cl.init)) trainer.load_checkpoint(cl.init, false);
    if (!cl.resume.empty()) trainer.load_checkpoint(cl.resume, true);
    std::cerr << "training on " << training.size() << " positions (" << held_out.size() << " held out) with "
              << cl.train.threads << " thread(s), " << Kernels::active().name << " kernels: " << cl.train.superbatches
              << " superbatches of " << trainer.batches_per_superbatch() << " batches of " << cl.train.batch_size
              << "\n";
    RunFiles files;
    files.checkpoint = cl.checkpoint;
    files.csv = std::filesystem::path(cl.out).replace_extension(".csv").string();
    files.svg = std::filesystem::path(cl.out).replace_extension(".svg").string();
    trainer.run(std::cerr, files, cl.stop_after);

    export_network(net, cl.out, cl.description);
    const ExportCheck check = check_export(net, cl.train.factoriser, cl.out, data.check_positions());
    std::cerr << "wrote " << cl.out << " (" << std::filesystem::file_size(cl.out) << " bytes), log "
              << files.csv << ", plot " << files.svg << ", checkpoint " << files.checkpoint << "\n"
              << "export check: " << check.positions << " positions, engine = trainer's quantised pass on "
              << check.positions - check.mismatches << "; engine vs float pass: mean "
              << check.mean_float_error << ", max " << check.max_float_error << ", bias " << check.mean_float_bias
              << " internal units\n";
    if (check.mismatches) {
      std::cerr << "trainer: EXPORT CHECK FAILED on " << check.mismatches << " positions, first: "
                << check.first_mismatch << "\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "trainer: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
