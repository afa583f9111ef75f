#include "trainer/trainer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iomanip>
#include <numeric>
#include <ostream>
#include <random>
#include <sstream>
#include <thread>

#include "trainer/scales.h"

namespace Tarnwick::Training {

namespace {

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

std::string duration_text(double seconds) {
  const long s = long(seconds + 0.5);
  std::ostringstream out;
  if (s >= 3600) out << s / 3600 << "h" << std::setw(2) << std::setfill('0') << (s / 60) % 60 << "m";
  else out << s / 60 << "m" << std::setw(2) << std::setfill('0') << s % 60 << "s";
  return out.str();
}

}  // namespace

float target_probability(const Sample& s, float lambda, float scale) {
  return lambda * 0.5f * float(s.result + 1) + (1.0f - lambda) * sigmoid(float(s.score) / scale);
}

float predicted_probability(float network_output, const Sample& s, float scale) {
  return sigmoid(network_output * s.eval_gain / scale);
}

struct Trainer::ThreadState {
  ZeroArray<FloatStack> grad = make_zero_array<FloatStack>(LAYER_STACKS);
  ZeroArray<float> bias_grad = make_zero_array<float>(ACCUMULATOR_SIZE);
  std::unique_ptr<ForwardState> state = std::make_unique<ForwardState>();
  std::vector<std::uint64_t> entries;  // row << 32 | accumulation slot
  bool bucket_used[LAYER_STACKS];
  double loss = 0;
};

Trainer::Trainer(FloatNetwork& n, const TrainingSet& d, const TrainOptions& o)
    : net(n),
      data(d),
      options(o),
      row_m(make_zero_array<float>(std::size_t(TRANSFORMER_ROWS) * ACCUMULATOR_SIZE)),
      row_v(make_zero_array<float>(std::size_t(TRANSFORMER_ROWS) * ACCUMULATOR_SIZE)),
      stack_m(make_zero_array<float>(STACK_FLOATS * LAYER_STACKS)),
      stack_v(make_zero_array<float>(STACK_FLOATS * LAYER_STACKS)),
      bias_m(make_zero_array<float>(ACCUMULATOR_SIZE)),
      bias_v(make_zero_array<float>(ACCUMULATOR_SIZE)),
      d_acc(make_zero_array<float>(std::size_t(o.batch_size) * 2 * ACCUMULATOR_SIZE)),
      row_counts(TRANSFORMER_ROWS + 1) {
  options.threads = std::max(1, options.threads);
  for (int t = 0; t < options.threads; ++t) threads.push_back(std::make_unique<ThreadState>());
}

Trainer::~Trainer() = default;

template <typename F>
void Trainer::parallel(F&& f) {
  std::vector<std::thread> workers;
  for (int t = 1; t < options.threads; ++t) workers.emplace_back(f, t);
  f(0);
  for (auto& w : workers) w.join();
}

double Trainer::mean_loss(const std::uint32_t* indices, std::size_t n) {
  parallel([&](int t) {
    ThreadState& ts = *threads[t];
    ts.loss = 0;
    for (std::size_t k = t; k < n; k += options.threads) {
      const Sample& s = data.sample(indices[k]);
      const ActiveRows active{{data.rows_of(s, 0), data.rows_of(s, 1)}, {s.count[0], s.count[1]}};
      const float v = forward(net, active, stack_of(s), options.factoriser, *ts.state);
      const float diff = predicted_probability(v, s, options.scale) - target_probability(s, options.lambda, options.scale);
      ts.loss += double(diff) * diff;
    }
  });
  double total = 0;
  for (auto& ts : threads) total += ts->loss;
  return n ? total / double(n) : 0.0;
}

double Trainer::train_batch(const std::uint32_t* indices, int n, float lr) {
  n = std::min(n, options.batch_size);
  // Forward and backward passes, the batch split into one slice per thread.
  parallel([&](int t) {
    ThreadState& ts = *threads[t];
    std::memset(static_cast<void*>(ts.grad.get()), 0, sizeof(FloatStack) * LAYER_STACKS);
    std::memset(ts.bias_grad.get(), 0, sizeof(float) * ACCUMULATOR_SIZE);
    std::fill(std::begin(ts.bucket_used), std::end(ts.bucket_used), false);
    ts.entries.clear();
    ts.loss = 0;
    const int lo = int(std::int64_t(n) * t / options.threads), hi = int(std::int64_t(n) * (t + 1) / options.threads);
    for (int k = lo; k < hi; ++k) {
      const Sample& s = data.sample(indices[k]);
      const ActiveRows active{{data.rows_of(s, 0), data.rows_of(s, 1)}, {s.count[0], s.count[1]}};
      const float v = forward(net, active, stack_of(s), options.factoriser, *ts.state);
      const float p = predicted_probability(v, s, options.scale);
      const float diff = p - target_probability(s, options.lambda, options.scale);
      ts.loss += double(diff) * diff;
      // Gradient of the summed (not averaged) loss: Adam does not care about
      // the scale, but averaged gradients of rare rows would sink below its
      // epsilon.
      const float d_out = 2.0f * diff * p * (1.0f - p) * s.eval_gain / options.scale;

      float(*acc_grad)[ACCUMULATOR_SIZE] =
          reinterpret_cast<float(*)[ACCUMULATOR_SIZE]>(&d_acc[std::size_t(k) * 2 * ACCUMULATOR_SIZE]);
      backward(net, *ts.state, d_out, ts.grad[stack_of(s)], acc_grad);
      ts.bucket_used[stack_of(s)] = true;
      float* bg = ts.bias_grad.get();
      for (int i = 0; i < ACCUMULATOR_SIZE; ++i) bg[i] += acc_grad[0][i] + acc_grad[1][i];
      for (int side = 0; side < 2; ++side) {
        const std::uint64_t slot = std::uint64_t(2 * k + side);
        const std::uint32_t* rows = data.rows_of(s, side);
        for (int r = 0; r < s.count[side]; ++r) {
          ts.entries.push_back(std::uint64_t(rows[r]) << 32 | slot);
          if (options.factoriser && factor_row(int(rows[r])) >= 0)
            ts.entries.push_back(std::uint64_t(factor_row(int(rows[r]))) << 32 | slot);
        }
      }
    }
  });

  ++step;
  AdamStep adam{lr};
  adam.set_step(step);
  step_stacks(adam);
  step_rows(adam);

  double total = 0;
  for (auto& ts : threads) total += ts->loss;
  return total / n;
}

void Trainer::step_stacks(const AdamStep& adam) {
  // Sum the threads' gradients into the first thread's, then step every
  // stack that the batch used.
  ThreadState& first = *threads[0];
  for (std::size_t t = 1; t < threads.size(); ++t) {
    const float* src = reinterpret_cast<const float*>(threads[t]->grad.get());
    float* dst = reinterpret_cast<float*>(first.grad.get());
    for (std::size_t i = 0; i < STACK_FLOATS * LAYER_STACKS; ++i) dst[i] += src[i];
    for (int i = 0; i < ACCUMULATOR_SIZE; ++i) first.bias_grad[i] += threads[t]->bias_grad[i];
    for (int b = 0; b < LAYER_STACKS; ++b) first.bucket_used[b] |= threads[t]->bucket_used[b];
  }
  constexpr float NONE = 3.0e38f;
  AdamStep output_adam = adam;
  output_adam.lr *= options.output_lr_gain;
  adam.apply(net.biases(), bias_m.get(), bias_v.get(), first.bias_grad.get(), ACCUMULATOR_SIZE, -32768 / FT_SCALE,
             32767 / FT_SCALE);
  for (int b = 0; b < LAYER_STACKS; ++b) {
    if (!first.bucket_used[b]) continue;
    FloatStack& w = net.stack(b);
    const FloatStack& g = first.grad[b];
    FloatStack& m = reinterpret_cast<FloatStack*>(stack_m.get())[b];
    FloatStack& v = reinterpret_cast<FloatStack*>(stack_v.get())[b];
    adam.apply(&w.w1[0][0], &m.w1[0][0], &v.w1[0][0], &g.w1[0][0], ACCUMULATOR_SIZE * L1_SIZE, L1_WEIGHT_MIN,
               L1_WEIGHT_MAX);
    adam.apply(w.b1, m.b1, v.b1, g.b1, L1_SIZE, -NONE, NONE);
    adam.apply(&w.w2[0][0], &m.w2[0][0], &v.w2[0][0], &g.w2[0][0], L2_SIZE * L2_INPUTS, L2_WEIGHT_MIN, L2_WEIGHT_MAX);
    adam.apply(w.b2, m.b2, v.b2, g.b2, L2_SIZE, -NONE, NONE);
    output_adam.apply(w.w3, m.w3, v.w3, g.w3, OUTPUT_INPUTS, OUTPUT_WEIGHT_MIN, OUTPUT_WEIGHT_MAX);
    output_adam.apply(&w.b3, &m.b3, &v.b3, &g.b3, 1, -NONE, NONE);
  }
}

void Trainer::step_rows(const AdamStep& adam) {
  // Group the accumulation slots of every active row (counting sort by row).
  std::fill(row_counts.begin(), row_counts.end(), 0u);
  std::size_t entries = 0;
  for (auto& ts : threads) {
    entries += ts->entries.size();
    for (std::uint64_t e : ts->entries) ++row_counts[(e >> 32) + 1];
  }
  touched_rows.clear();
  for (int r = 0; r < TRANSFORMER_ROWS; ++r) {
    if (row_counts[r + 1]) touched_rows.push_back(std::uint32_t(r));
    row_counts[r + 1] += row_counts[r];
  }
  row_slots.resize(entries);
  {
    std::vector<std::uint32_t> next(row_counts.begin(), row_counts.end() - 1);
    for (auto& ts : threads)
      for (std::uint64_t e : ts->entries) row_slots[next[e >> 32]++] = std::uint32_t(e);
  }

  AdamStep specific_adam = adam;
  specific_adam.lr *= options.row_lr_gain;
  // Each thread sums and steps a share of the rows with about equal work.
  parallel([&](int t) {
    const std::size_t lo = entries * t / options.threads, hi = entries * (t + 1) / options.threads;
    alignas(32) float g[ACCUMULATOR_SIZE];
    for (std::uint32_t r : touched_rows) {
      const std::size_t begin = row_counts[r];
      if (begin < lo || begin >= hi) continue;
      std::memset(g, 0, sizeof g);
      for (std::size_t k = begin; k < row_counts[r + 1]; ++k) {
        const float* __restrict src = &d_acc[std::size_t(row_slots[k]) * ACCUMULATOR_SIZE];
        for (int i = 0; i < ACCUMULATOR_SIZE; ++i) g[i] += src[i];
      }
      const std::size_t at = std::size_t(r) * ACCUMULATOR_SIZE;
      const AdamStep& row_adam = int(r) >= FACTOR_ROW_BASE ? adam : specific_adam;
      row_adam.apply(net.row(int(r)), &row_m[at], &row_v[at], g, ACCUMULATOR_SIZE, FT_WEIGHT_MIN, FT_WEIGHT_MAX);
    }
  });
}

void Trainer::run(std::ostream& progress) {
  // The held-out positions are the last ones read: whole games, as the
  // positions of one game are too alike to test generalisation.
  std::vector<std::uint32_t> order(data.size());
  std::iota(order.begin(), order.end(), 0u);
  const std::size_t held_out = std::size_t(double(order.size()) * options.validation);
  const std::vector<std::uint32_t> validation(order.end() - held_out, order.end());
  order.resize(order.size() - held_out);
  if (order.empty()) return;
  std::mt19937_64 rng(options.seed);

  if (!validation.empty())
    progress << "before training: validation loss " << std::fixed << std::setprecision(6)
             << mean_loss(validation.data(), validation.size()) << "\n";

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto last_print = start - std::chrono::seconds(1);
  const double total = double(order.size()) * options.epochs;
  double done = 0;
  float lr = options.lr;
  for (int epoch = 0; epoch < options.epochs; ++epoch) {
    std::shuffle(order.begin(), order.end(), rng);
    double loss_sum = 0;
    std::size_t seen = 0;
    for (std::size_t b = 0; b < order.size(); b += options.batch_size) {
      const int n = int(std::min<std::size_t>(options.batch_size, order.size() - b));
      loss_sum += train_batch(&order[b], n, lr) * n;
      seen += n;
      done += n;
      const auto now = Clock::now();
      if (now - last_print >= std::chrono::milliseconds(250) || seen == order.size()) {
        last_print = now;
        const double elapsed = std::chrono::duration<double>(now - start).count();
        const double rate = done / std::max(elapsed, 1e-9);
        const int width = 30, filled = int(width * seen / order.size());
        progress << "\repoch " << epoch + 1 << "/" << options.epochs << " [" << std::string(filled, '#')
                 << std::string(width - filled, '.') << "] " << std::fixed << std::setprecision(1)
                 << 100.0 * seen / order.size() << "%  loss " << std::setprecision(6) << loss_sum / seen << "  "
                 << std::setprecision(0) << rate << " pos/s  left " << duration_text((total - done) / rate) << "   "
                 << std::flush;
      }
    }
    progress << "\n";
    if (!validation.empty())
      progress << "epoch " << epoch + 1 << ": training loss " << std::setprecision(6) << loss_sum / seen
               << ", validation loss " << mean_loss(validation.data(), validation.size()) << "\n";
    lr *= options.lr_decay;
  }
  if (options.shared_stack)
    for (int b = 1; b < LAYER_STACKS; ++b) net.stack(b) = net.stack(0);
}

}  // namespace Tarnwick::Training
