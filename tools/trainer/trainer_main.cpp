// trainer: trains the evaluation network on game-record files and writes a
// network file that the engine loads through "EvalFile".
//
//   trainer --out FILE [options] DATA_FILE...
//
// Options (defaults in brackets):
//   --init FILE        start from this network file [fresh seeded start]
//   --no-revive        with --init: keep the imported network's all-zero parts
//   --epochs N         passes over the training positions [10]
//   --batch N          positions per optimisation step [8192]
//   --lr X             Adam learning rate [0.001]
//   --lr-decay X       learning-rate factor per epoch [0.9]
//   --lambda X         weight of the game result in the target [0.5]
//   --scale X          internal units per unit of the logistic [250]
//   --threads N        worker threads [all cores]
//   --seed N           random seed (initialisation, shuffling) [1]
//   --max-positions N  read at most N positions [all]
//   --validation X     share of positions held out for a validation loss [0]
//   --no-factoriser    train without the shared piece-square rows
//   --row-lr-gain X    learning-rate factor of the transformer rows other than
//                      the factoriser's [1]; small values keep the rows of rare
//                      features from memorising their few positions
//   --output-lr-gain X learning-rate factor of the output weights and bias [1]
//                      (they are in internal units, hundreds of times larger
//                      than the other parameters)
//   --shared-stack     train one layer stack for every bucket and copy it to all
//   --description TXT  description stored in the network file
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
#include "trainer/trainer.h"
#include "trainer/training_set.h"

using namespace Tarnwick;
using namespace Tarnwick::Training;

namespace {

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "trainer: " << problem << "\nusage: trainer --out FILE [--init FILE] [--epochs N] [--batch N] "
            << "[--lr X] [--lr-decay X] [--lambda X] [--scale X] [--threads N] [--seed N] [--max-positions N] "
            << "[--validation X] [--no-factoriser] [--no-revive] [--row-lr-gain X] [--output-lr-gain X] [--shared-stack] "
               "[--description TEXT] DATA_FILE...\n";
  std::exit(2);
}

struct CommandLine {
  TrainOptions train;
  std::vector<std::string> data;
  std::string out, init, description = "Velmora network trained by the Velmora trainer.";
  std::uint64_t max_positions = 0;
  bool revive = true;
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
    else if (arg == "--no-revive") cl.revive = false;
    else if (arg == "--epochs") cl.train.epochs = int(number());
    else if (arg == "--batch") cl.train.batch_size = int(number());
    else if (arg == "--lr") cl.train.lr = float(number());
    else if (arg == "--lr-decay") cl.train.lr_decay = float(number());
    else if (arg == "--output-lr-gain") cl.train.output_lr_gain = float(number());
    else if (arg == "--row-lr-gain") cl.train.row_lr_gain = float(number());
    else if (arg == "--shared-stack") cl.train.shared_stack = true;
    else if (arg == "--lambda") cl.train.lambda = float(number());
    else if (arg == "--scale") cl.train.scale = float(number());
    else if (arg == "--threads") cl.train.threads = int(number());
    else if (arg == "--seed") cl.train.seed = std::uint64_t(number());
    else if (arg == "--max-positions") cl.max_positions = std::uint64_t(number());
    else if (arg == "--validation") cl.train.validation = number();
    else if (arg == "--no-factoriser") cl.train.factoriser = false;
    else if (arg == "--description") cl.description = value();
    else if (arg.starts_with("--")) usage("unknown option " + arg);
    else cl.data.push_back(arg);
  }
  if (cl.out.empty()) usage("--out is required");
  if (cl.data.empty()) usage("no training data given");
  if (cl.train.epochs < 0 || cl.train.batch_size < 1 || cl.train.threads < 1 || cl.train.scale <= 0 ||
      cl.train.lambda < 0 || cl.train.lambda > 1 || cl.train.validation < 0 || cl.train.validation >= 1)
    usage("option value out of range");
  return cl;
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine cl = parse(argc, argv);
  init_bitboards();
  Position::init();
  try {
    TrainingSet data;
    for (const std::string& file : cl.data) {
      const std::uint64_t n = data.load(file, cl.max_positions);
      std::cerr << file << ": " << n << " positions\n";
    }
    if (data.size() == 0) {
      std::cerr << "trainer: no training positions\n";
      return 1;
    }

    FloatNetwork net;
    if (cl.init.empty()) net.init_random(cl.train.seed);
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

    std::cerr << "training on " << data.size() << " positions with " << cl.train.threads << " thread(s)\n";
    Trainer trainer(net, data, cl.train);
    trainer.run(std::cerr);

    export_network(net, cl.out, cl.description);
    const ExportCheck check = check_export(net, cl.train.factoriser, cl.out, data.check_positions());
    std::cerr << "wrote " << cl.out << " (" << std::filesystem::file_size(cl.out) << " bytes)\n"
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
