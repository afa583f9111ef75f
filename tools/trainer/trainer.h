// Mini-batch training of the float network on a training set: the loss on
// the win probability, multi-threaded forward and backward passes, dense
// Adam steps for the layer stacks and sparse ones for the transformer rows.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "trainer/adam.h"
#include "trainer/float_network.h"
#include "trainer/model.h"
#include "trainer/training_set.h"

namespace Tarnwick::Training {

struct TrainOptions {
  int epochs = 10;
  int batch_size = 8192;
  float lr = 1e-3f;
  float lr_decay = 0.9f;  // learning rate factor per epoch
  float output_lr_gain = 1.0f;  // learning-rate factor of the output weights and bias
  float row_lr_gain = 1.0f;     // learning-rate factor of the transformer rows other than the factoriser's
  // One layer stack trained for every bucket (copied to all of them at the
  // end): rare buckets then evaluate as well as common ones.
  bool shared_stack = false;
  float lambda = 0.5f;    // weight of the game result in the target
  float scale = 250.0f;   // internal units per unit of the logistic
  int threads = 1;
  std::uint64_t seed = 1;
  bool factoriser = true;
  double validation = 0.0;  // share of the positions held out (the last ones)
};

// The target and the prediction of one position, as win probabilities.
float target_probability(const Sample& s, float lambda, float scale);
float predicted_probability(float network_output, const Sample& s, float scale);

class Trainer {
 public:
  Trainer(FloatNetwork& net, const TrainingSet& data, const TrainOptions& options);
  ~Trainer();

  // One optimisation step on the given samples; returns their mean loss
  // before the step.
  double train_batch(const std::uint32_t* indices, int n, float lr);
  // Mean loss on the given samples, nothing changed.
  double mean_loss(const std::uint32_t* indices, std::size_t n);

  // All epochs with a progress line on `progress`, updated in place.
  void run(std::ostream& progress);

 private:
  struct ThreadState;
  template <typename F>
  void parallel(F&& f);
  void step_stacks(const AdamStep& adam);
  void step_rows(const AdamStep& adam);
  int stack_of(const Sample& s) const { return options.shared_stack ? 0 : s.bucket; }

  FloatNetwork& net;
  const TrainingSet& data;
  TrainOptions options;
  std::vector<std::unique_ptr<ThreadState>> threads;
  ZeroArray<float> row_m, row_v;      // transformer rows
  ZeroArray<float> stack_m, stack_v;  // layer stacks
  ZeroArray<float> bias_m, bias_v;
  ZeroArray<float> d_acc;             // [batch][2][ACCUMULATOR_SIZE]
  std::vector<std::uint32_t> row_counts, row_slots, touched_rows;
  long step = 0;
};

}  // namespace Tarnwick::Training
