// Mini-batch training of the float network on a training set: the loss on
// the win probability, forward and backward passes on a persistent pool of
// threads, dense Adam steps for the layer stacks and sparse ones for the
// transformer rows, in superbatches with annealed schedules, checkpoints and
// a log of the losses.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "trainer/float_network.h"
#include "trainer/model.h"
#include "trainer/training_set.h"

namespace Tarnwick::Training {

struct TrainOptions {
  int batch_size = 16384;
  std::uint64_t superbatch_positions = 1 << 22;  // positions per superbatch (rounded to whole batches)
  int superbatches = 10;
  float lr = 1e-3f;
  float lr_end = 1e-5f;       // learning rate at the end of the run
  bool step_schedule = false;  // lr x (lr_end / lr)^(1/3) after each third of the run instead of cosine
  // Steps over which the learning rate first rises linearly to the schedule:
  // Adam's first steps move every parameter by about the full rate, and the
  // shared rows of every position moving together can clamp all neurons.
  long warmup_steps = 0;
  float lambda = 0.5f;        // weight of the game result in the target at the start...
  float lambda_end = 0.5f;    // ...and at the end (linear in between)
  float output_lr_gain = 1.0f;  // learning-rate factor of the output weights and bias
  float row_lr_gain = 1.0f;     // learning-rate factor of the transformer rows other than the factoriser's
  float threat_row_lr_gain = -1.0f;   // ...of the threat and pawn-pair rows among them (< 0: row_lr_gain)
  float threat_factor_lr_gain = 1.0f;  // ...of the threat and pawn-pair factoriser rows
  // One layer stack trained for every bucket (copied to all of them at the
  // end): rare buckets then evaluate as well as common ones.
  bool shared_stack = false;
  float scale = 250.0f;  // internal units per unit of the logistic, for the network's output
  // ...and for the recorded search scores in the target (0: the same as scale).
  // The scores come from an earlier network; a different value re-scales the
  // new network's output relative to its teacher's.
  float score_scale = 0.0f;
  int threads = 1;
  std::uint64_t seed = 1;
  bool factoriser = true;
  // Factoriser rows for the threat and pawn-pair rows too (at the rate
  // times threat_factor_lr_gain).
  bool threat_factoriser = false;
  std::size_t validation_max = 200000;  // held-out positions evaluated after each superbatch
  // Neurons per tile of the row pass, one of Kernels::TILE_WIDTHS (0: chosen
  // from the thread count). Only the speed depends on it.
  int tile_width = 0;
};

// Files written while training (empty: not written).
struct RunFiles {
  std::string checkpoint;  // float state after every superbatch
  std::string csv;         // one row per superbatch
  std::string svg;         // the loss curves
};

// The target and the prediction of one position, as win probabilities.
float target_probability(const PackedPosition& p, float lambda, float score_scale);
float predicted_probability(float network_output, const PackedPosition& p, float scale);

class Trainer {
 public:
  Trainer(FloatNetwork& net, const TrainingSet& data, const TrainOptions& options);
  ~Trainer();

  // One optimisation step on the given positions; returns their mean loss
  // before the step.
  double train_batch(const std::uint32_t* indices, int n, float lr, float lambda);
  // Network scores (internal units, side to move's view) of the given
  // positions by the batch forward pass.
  void evaluate(const std::uint32_t* indices, int n, float* out);
  // Mean loss on the given positions, nothing changed.
  double mean_loss(const std::uint32_t* indices, std::size_t n, float lambda);

  // Learning rate and result weight at an optimisation step.
  float lr_at(long step) const;
  float lambda_at(long step) const;
  long batches_per_superbatch() const;

  // All superbatches from the current step on, with a progress line on
  // `progress` updated in place; stops early after `stop_after` superbatches
  // of this call (0: none).
  void run(std::ostream& progress, const RunFiles& files = {}, int stop_after = 0);

  // The float state: network, factoriser rows, optimiser moments and step.
  void save_checkpoint(const std::string& path) const;
  // Throws std::runtime_error on a file that is not a checkpoint. Without
  // moments only the network is taken (a new run starts from it).
  void load_checkpoint(const std::string& path, bool with_moments);
  static bool is_checkpoint(const std::string& path);
  long current_step() const { return step; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
  FloatNetwork& net;
  const TrainingSet& data;
  TrainOptions options;
  long step = 0;
};

}  // namespace Tarnwick::Training
