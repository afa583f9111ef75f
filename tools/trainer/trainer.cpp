/*
 * Trains the float network batch by batch on a thread pool, and evaluates, logs and checkpoints it
 * between superbatches. Each batch begins in Impl::prepare, which lists the active rows of the
 * positions, numbers the distinct ones and rounds them to int8; the forward passes read those
 * integers, while train_batch applies Adam to the float weights. evaluate and mean_loss go through
 * the same prepare and overwrite the same batch buffers, so calls on one Trainer must not overlap.
 * run derives the data order, learning rate and lambda from the step counter, which is how a
 * loaded checkpoint continues the same stream.
 */
#include "trainer/trainer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <mutex>
#include <numeric>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <time.h>

#include "trainer/direct_file.h"
#include "trainer/kernels.h"
#include "trainer/loss_plot.h"
#include "trainer/scales.h"

namespace Tarnwick::Training {

namespace {

using Kernels::MAX_TILE;
constexpr int REAL_ROWS = FACTOR_ROW_BASE;  // rows that are features (not factoriser rows)
constexpr std::size_t PREFETCH_DISTANCE = 4;  // distinct rows

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Rounds to whole seconds, and drops the seconds once there are hours: 125 gives 2m05s and 3725
// gives 1h02m.
std::string duration_text(double seconds) {
  const long s = long(seconds + 0.5);
  std::ostringstream out;
  if (s >= 3600) out << s / 3600 << "h" << std::setw(2) << std::setfill('0') << (s / 60) % 60 << "m";
  else out << s / 60 << "m" << std::setw(2) << std::setfill('0') << s % 60 << "s";
  return out.str();
}

// Workers that live as long as the trainer; run(f) calls f(t) for every
// thread t (the caller is thread 0) and returns when all are done.
class ThreadPool {
 public:
  // The caller acts as thread 0, so only n - 1 threads are started. They start in the constructor
  // body because loop uses the mutex and conditions, which are declared after the vector of
  // workers.
  explicit ThreadPool(int n) : size(n) {
    for (int t = 1; t < n; ++t) workers.emplace_back([this, t] { loop(t); });
  }
  ~ThreadPool() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      quit = true;
      // A waiting worker looks only at the generation, so quit alone would not wake it and the
      // joins below would hang.
      ++generation;
    }
    start.notify_all();
    for (auto& w : workers) w.join();
  }
  // Handles one job at a time: a nested or concurrent call would overwrite job and pending. The
  // pool keeps only a pointer to f, which suffices because run does not return before the last
  // worker has finished with it.
  void run(const std::function<void(int)>& f) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      job = &f;
      pending = size - 1;
      ++generation;
    }
    start.notify_all();
    f(0);
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return pending == 0; });
  }

 private:
  void loop(int t) {
    // The last generation this worker served. Comparing numbers keeps it from taking a job twice
    // after a spurious wake-up, and lets it notice a job announced before it began to wait.
    long seen = 0;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      start.wait(lock, [&] { return generation != seen; });
      seen = generation;
      if (quit) return;
      const auto* f = job;
      // The job runs without the lock; otherwise the workers would take turns instead of running
      // side by side.
      lock.unlock();
      (*f)(t);
      lock.lock();
      if (--pending == 0) finished.notify_one();
    }
  }

  int size;
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable start, finished;
  const std::function<void(int)>* job = nullptr;
  long generation = 0;
  int pending = 0;
  bool quit = false;
};

// CPU time summed over the threads of the process, so eight busy threads advance it by about eight
// seconds per second of wall time.
double process_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

constexpr char CHECKPOINT_MAGIC[4] = {'V', 'M', 'T', 'C'};
// load_checkpoint accepts this number alone. The file does not record its array sizes, so a change
// of the layout or of a network dimension needs a new number.
constexpr std::uint32_t CHECKPOINT_VERSION = 2;

// The logistic scale of the recorded search scores in the target.
float search_score_scale(const TrainOptions& options) {
  // A score scale of zero or less means that the recorded scores share the scale of the
  // prediction.
  return options.score_scale > 0 ? options.score_scale : options.scale;
}

}  // namespace

// lambda is the share of the game result, whose values -1, 0, 1 become 0, 0.5, 1; the rest comes
// from the search score. A win with score 0 and lambda 0.25 gives 0.25 x 1 + 0.75 x 0.5 = 0.625.
float target_probability(const PackedPosition& p, float lambda, float score_scale) {
  return lambda * 0.5f * float(p.result + 1) + (1.0f - lambda) * sigmoid(float(p.score) / score_scale);
}

// train_batch differentiates this formula by hand, including the factor eval_gain / scale, so the
// two must change together.
float predicted_probability(float network_output, const PackedPosition& p, float scale) {
  return sigmoid(network_output * p.eval_gain / scale);
}

// One position of the current batch.
struct BatchItem {
  std::uint32_t offset;    // first row in its worker's row list
  std::uint16_t count[2];  // rows of the side to move, then of the other side
  std::uint8_t stack;
  std::uint8_t worker;
};

// Private buffers of one thread, which let the passes run without locks. They are reused from
// batch to batch, and stale contents are hidden by flags or cleared on first use.
struct Worker {
  // Active rows of the worker's positions; after prepare() their places
  // among the distinct rows of the batch.
  std::vector<std::uint32_t> rows;
  std::vector<std::uint32_t> counts;  // entries per distinct row, then their first slot
  ZeroArray<FloatStack> grad = make_zero_array<FloatStack>(LAYER_STACKS);
  // False means that the matching entry of grad still holds values of an earlier batch and must be
  // cleared before it is added to.
  bool stack_used[LAYER_STACKS] = {};
  ZeroArray<float> bias_grad = make_zero_array<float>(ACCUMULATOR_SIZE);
  std::unique_ptr<ForwardState> state = std::make_unique<ForwardState>();
  // Gradients of the factoriser rows for the tile in progress, packed at the current tile width;
  // an entry is valid only while its factor_seen flag is set.
  ZeroArray<float> factor_grad = make_zero_array<float>(std::size_t(FACTOR_ROWS) * MAX_TILE);
  // The 16-bit entries require FACTOR_ROWS to stay within 65536.
  std::vector<std::uint16_t> factors_touched;
  std::vector<std::uint8_t> factor_seen = std::vector<std::uint8_t>(FACTOR_ROWS);
  std::vector<const std::int8_t*> pointers;
  double loss = 0;
};

// Holds the Adam moments, which persist between batches and go into checkpoints, and the work
// buffers, which prepare and train_batch refill for each batch.
struct Trainer::Impl {
  ThreadPool pool;
  const Kernels::Table& k = Kernels::active();
  std::vector<Worker> workers;
  // First and second moments, laid out exactly like the weights so that one index serves all three
  // arrays.
  ZeroArray<float> row_m, row_v;      // transformer rows
  ZeroArray<float> stack_m, stack_v;  // layer stacks
  ZeroArray<float> bias_m, bias_v;
  ZeroArray<std::uint8_t> marked;     // rows active in the batch
  // Valid only for rows active in the current batch; other entries keep -1 or the place they had
  // in an earlier batch.
  std::vector<std::int32_t> local;    // row -> its place among the distinct rows of the batch
  std::vector<std::uint32_t> distinct;
  ZeroArray<std::int8_t> quantised_rows;  // int8 copy of each distinct row (factoriser folded in)
  alignas(64) std::int16_t quantised_bias[ACCUMULATOR_SIZE];
  std::vector<QuantisedStack> quantised_stacks = std::vector<QuantisedStack>(LAYER_STACKS);
  std::vector<BatchItem> items;
  int tile_width;                     // neurons per tile of the row pass
  ZeroArray<float> d_acc;             // [tile][slot][tile_width], slot = 2 * position + side
  // The slots of distinct row u run from slots[row_begin[u]] up to, but not including,
  // slots[row_begin[u + 1]].
  std::vector<std::uint32_t> row_begin, slots;
  std::size_t capacity;

  Impl(int threads, std::size_t batch, int width)
      : pool(threads),
        workers(threads),
        row_m(make_zero_array<float>(std::size_t(TRANSFORMER_ROWS) * ACCUMULATOR_SIZE)),
        row_v(make_zero_array<float>(std::size_t(TRANSFORMER_ROWS) * ACCUMULATOR_SIZE)),
        stack_m(make_zero_array<float>(STACK_FLOATS * LAYER_STACKS)),
        stack_v(make_zero_array<float>(STACK_FLOATS * LAYER_STACKS)),
        bias_m(make_zero_array<float>(ACCUMULATOR_SIZE)),
        bias_v(make_zero_array<float>(ACCUMULATOR_SIZE)),
        marked(make_zero_array<std::uint8_t>(REAL_ROWS)),
        local(REAL_ROWS, -1),
        quantised_rows(make_zero_array<std::int8_t>(std::size_t(REAL_ROWS) * ACCUMULATOR_SIZE)),
        items(batch),
        tile_width(width ? width : tile_width_for(threads)),
        d_acc(make_zero_array<float>(batch * 2 * ACCUMULATOR_SIZE)),
        capacity(batch) {}

  // The widest tiles that still give every thread at least two: the row
  // tables are read in runs of a tile, so wider is faster while the threads
  // are few. The width does not change the sums.
  static int tile_width_for(int threads) {
    // With 1024 neurons, 2 threads get tiles of 256, 3 threads 128, 8 threads 64 and more than 8
    // threads 32. There are then 32 tiles, so threads beyond the 32nd have no share in the row
    // pass.
    for (int width : {256, 128, 64})
      if (ACCUMULATOR_SIZE / width >= 2 * threads) return width;
    return 32;
  }

  // Features of the positions, the distinct rows and their int8 copies, the
  // quantised layer stacks: everything the forward pass reads.
  void prepare(const FloatNetwork& net, const TrainingSet& data, const TrainOptions& o, const std::uint32_t* indices,
               int n) {
    // Works in three stages: the workers list and mark rows by table number, one thread numbers
    // the marked rows, and the workers rewrite their lists to those numbers and round the rows. n
    // must not exceed the batch size given to the constructor.
    const int threads = int(workers.size());
    pool.run([&](int t) {
      Worker& w = workers[t];
      w.rows.clear();
      // Contiguous shares that cover the batch: 10 positions on 4 threads split at 0, 2, 5, 7, 10.
      // The later passes repeat this formula, and must, because a worker's row list holds only its
      // own positions. The 64-bit product cannot overflow.
      const int lo = int(std::int64_t(n) * t / threads), hi = int(std::int64_t(n) * (t + 1) / threads);
      for (int i = lo; i < hi; ++i) {
        const UnpackedBoard b(data.position(indices[i]));
        BatchItem& item = items[i];
        item.offset = std::uint32_t(w.rows.size());
        append_active_rows(b, b.side_to_move, w.rows);
        item.count[0] = std::uint16_t(w.rows.size() - item.offset);
        append_active_rows(b, opponent(b.side_to_move), w.rows);
        item.count[1] = std::uint16_t(w.rows.size() - item.offset - item.count[0]);
        item.stack = std::uint8_t(o.shared_stack ? 0 : bucket_of(b));
        item.worker = std::uint8_t(t);
      }
      // Several workers may mark the same row at once, hence the atomic store. Relaxed order is
      // enough: they all write 1, and the pool's mutex makes the marks visible to the scan below.
      for (std::uint32_t r : w.rows) __atomic_store_n(&marked[r], std::uint8_t(1), __ATOMIC_RELAXED);
    });
    distinct.clear();
    // The scan numbers rows in ascending table order, whatever the number of threads: active rows
    // 7 and 900 become 0 and 1. Clearing each mark on the way leaves the array zero for the next
    // batch.
    for (int r = 0; r < REAL_ROWS; ++r)
      if (marked[r]) {
        local[r] = std::int32_t(distinct.size());
        distinct.push_back(std::uint32_t(r));
        marked[r] = 0;
      }
    bool used[LAYER_STACKS] = {};
    for (int i = 0; i < n; ++i) used[items[i].stack] = true;
    for (int i = 0; i < ACCUMULATOR_SIZE; ++i) quantised_bias[i] = quantise16(net.biases()[i], FT_SCALE);

    const std::size_t count = distinct.size();
    pool.run([&](int t) {
      // From here on the lists hold places in distinct; the table number of a row is found only
      // through distinct.
      for (std::uint32_t& r : workers[t].rows) r = std::uint32_t(local[r]);
      const std::size_t end = count * (t + 1) / threads;
      for (std::size_t u = count * t / threads; u < end; ++u) {
        const int r = int(distinct[u]);
        // The next row lies elsewhere in the table: fetched while this one
        // is rounded.
        if (u + 1 < end)
          for (int n = 0; n < ACCUMULATOR_SIZE; n += 16) __builtin_prefetch(net.row(int(distinct[u + 1])) + n);
        const FactorList& f = factors_of(r, o.threat_factoriser);
        const float* factors[3];
        const int count = o.factoriser ? f.count : 0;
        for (int j = 0; j < count; ++j) factors[j] = net.row(f.rows[j]);
        k.quantise_row(net.row(r), factors, count, &quantised_rows[u * ACCUMULATOR_SIZE]);
      }
      // Stacks without a position in this batch keep an outdated rounding, which no item of the
      // batch refers to.
      for (int b = t; b < LAYER_STACKS; b += threads)
        if (used[b]) quantise_stack(net.stack(b), quantised_stacks[b]);
    });
  }

  // Forward pass of position i of the batch; returns the network output.
  float forward_item(Worker& w, int i, std::int16_t (*acc)[ACCUMULATOR_SIZE]) {
    // w must be the worker that listed position i, since the offset points into its rows. The
    // result also stays in w.state, which the next call overwrites, so backward has to come first.
    const BatchItem& item = items[i];
    const std::uint32_t* rows = &w.rows[item.offset];
    for (int side = 0; side < 2; ++side) {
      w.pointers.clear();
      for (int j = 0; j < item.count[side]; ++j)
        w.pointers.push_back(&quantised_rows[std::size_t(rows[j]) * ACCUMULATOR_SIZE]);
      k.accumulate(acc[side], quantised_bias, w.pointers.data(), item.count[side]);
      rows += item.count[side];
    }
    return forward_from_accumulations(quantised_stacks[item.stack], acc[0], acc[1], item.stack, *w.state);
  }
};

Trainer::Trainer(FloatNetwork& n, const TrainingSet& d, const TrainOptions& o)
    : net(n), data(d), options(o) {
  // The buffers are sized from these corrected copies, so the clamping has to precede the
  // construction of Impl.
  options.threads = std::max(1, options.threads);
  options.batch_size = std::max(1, options.batch_size);
  impl = std::make_unique<Impl>(options.threads, std::size_t(options.batch_size), options.tile_width);
}

// Defined here because the deleter of the unique_ptr needs the complete type of Impl.
Trainer::~Trainer() = default;

// Writes the raw network scores, without eval_gain, in the order of the indices. Any n is
// accepted, as it is cut into batches that fit the buffers.
void Trainer::evaluate(const std::uint32_t* indices, int n, float* out) {
  Impl& m = *impl;
  for (int start = 0; start < n; start += options.batch_size) {
    const int count = std::min(options.batch_size, n - start);
    m.prepare(net, data, options, indices + start, count);
    const int threads = options.threads;
    m.pool.run([&](int t) {
      alignas(64) std::int16_t acc[2][ACCUMULATOR_SIZE];
      for (int i = int(std::int64_t(count) * t / threads); i < int(std::int64_t(count) * (t + 1) / threads); ++i)
        out[start + i] = m.forward_item(m.workers[t], i, acc);
    });
  }
}

// The mean squared difference between predicted and target probability, with no change to the
// weights; an empty set gives 0.
double Trainer::mean_loss(const std::uint32_t* indices, std::size_t n, float lambda) {
  Impl& m = *impl;
  double total = 0;
  for (std::size_t start = 0; start < n; start += options.batch_size) {
    const int count = int(std::min<std::size_t>(options.batch_size, n - start));
    m.prepare(net, data, options, indices + start, count);
    const int threads = options.threads;
    m.pool.run([&](int t) {
      Worker& w = m.workers[t];
      w.loss = 0;
      alignas(64) std::int16_t acc[2][ACCUMULATOR_SIZE];
      for (int i = int(std::int64_t(count) * t / threads); i < int(std::int64_t(count) * (t + 1) / threads); ++i) {
        const PackedPosition& p = data.position(indices[start + i]);
        const float v = m.forward_item(w, i, acc);
        const float diff =
            predicted_probability(v, p, options.scale) - target_probability(p, lambda, search_score_scale(options));
        w.loss += double(diff) * diff;
      }
    });
    for (const Worker& w : m.workers) total += w.loss;
  }
  return n ? total / double(n) : 0.0;
}

double Trainer::train_batch(const std::uint32_t* indices, int n, float lr, float lambda) {
  Impl& m = *impl;
  // The buffers hold batch_size positions, so surplus indices are ignored and the returned mean is
  // over the reduced n.
  n = std::min(n, options.batch_size);
  m.prepare(net, data, options, indices, n);
  const int threads = options.threads;
  const std::size_t distinct = m.distinct.size();
  const std::size_t slot_count = std::size_t(2) * n;
  const int width = m.tile_width, tiles = ACCUMULATOR_SIZE / width;

  // Forward and backward passes; the gradient of each accumulation goes to
  // d_acc, arranged by tile so that the row pass reads one tile at a time.
  m.pool.run([&](int t) {
    Worker& w = m.workers[t];
    w.loss = 0;
    std::fill(std::begin(w.stack_used), std::end(w.stack_used), false);
    std::memset(w.bias_grad.get(), 0, sizeof(float) * ACCUMULATOR_SIZE);
    w.counts.assign(distinct, 0);
    alignas(64) std::int16_t acc[2][ACCUMULATOR_SIZE];
    alignas(64) float grad[2][ACCUMULATOR_SIZE];
    for (int i = int(std::int64_t(n) * t / threads); i < int(std::int64_t(n) * (t + 1) / threads); ++i) {
      const PackedPosition& p = data.position(indices[i]);
      const BatchItem& item = m.items[i];
      if (!w.stack_used[item.stack]) {
        std::memset(static_cast<void*>(&w.grad[item.stack]), 0, sizeof(FloatStack));
        w.stack_used[item.stack] = true;
      }
      const float v = m.forward_item(w, i, acc);
      const float prob = predicted_probability(v, p, options.scale);
      // The loss is diff squared. For prob 0.75 and target 0.5, diff is 0.25 and the derivative by
      // the output is 2 x 0.25 x 0.75 x 0.25 = 0.09375, times eval_gain / scale.
      const float diff = prob - target_probability(p, lambda, search_score_scale(options));
      w.loss += double(diff) * diff;
      // Gradient of the summed (not averaged) loss: Adam does not care about
      // the scale, but averaged gradients of rare rows would sink below its
      // epsilon.
      const float d_out = 2.0f * diff * prob * (1.0f - prob) * p.eval_gain / options.scale;
      // The derivative is taken at the float weights although the output came from the rounded
      // ones; steps too small to change an integer can thus add up.
      backward(net.stack(item.stack), *w.state, d_out, w.grad[item.stack], grad);
      float* bg = w.bias_grad.get();
      // Both perspectives start from the same biases, so their gradients add up.
      for (int j = 0; j < ACCUMULATOR_SIZE; ++j) bg[j] += grad[0][j] + grad[1][j];
      for (int side = 0; side < 2; ++side) {
        // Position 3 owns slots 6 (side to move) and 7 (other side).
        const std::size_t slot = std::size_t(2) * i + side;
        for (int tile = 0; tile < tiles; ++tile)
          std::memcpy(&m.d_acc[(tile * slot_count + slot) * width], &grad[side][tile * width], sizeof(float) * width);
      }
      const std::uint32_t* rows = &w.rows[item.offset];
      for (int j = 0; j < item.count[0] + item.count[1]; ++j) ++w.counts[rows[j]];
    }
  });

  // Counted before the corrections, which would divide by zero at step 0. At step 1 they are 0.1
  // and 0.001. They follow the global step, also for a row that is active for the first time much
  // later.
  ++step;
  const float correction1 = 1.0f - std::pow(0.9f, float(step)), correction2 = 1.0f - std::pow(0.999f, float(step));
  auto params = [&](float rate, float lo, float hi) {
    return Kernels::AdamParams{rate / correction1, 1.0f / std::sqrt(correction2), 0.9f, 0.999f, 1e-8f, lo, hi};
  };

  // Layer stacks and biases: gradients summed over the workers in order.
  {
    Worker& first = m.workers[0];
    // The fixed order makes the rounding repeatable for a given number of threads; another split
    // of the batch adds the same floats in another order.
    for (int t = 1; t < threads; ++t) {
      Worker& w = m.workers[t];
      for (int b = 0; b < LAYER_STACKS; ++b) {
        if (!w.stack_used[b]) continue;
        // Thread 0 may have met no position of this stack, and its buffer then holds an earlier
        // batch's gradient.
        if (!first.stack_used[b]) {
          std::memset(static_cast<void*>(&first.grad[b]), 0, sizeof(FloatStack));
          first.stack_used[b] = true;
        }
        float* dst = reinterpret_cast<float*>(&first.grad[b]);
        const float* src = reinterpret_cast<const float*>(&w.grad[b]);
        for (std::size_t i = 0; i < STACK_FLOATS; ++i) dst[i] += src[i];
      }
      for (int i = 0; i < ACCUMULATOR_SIZE; ++i) first.bias_grad[i] += w.bias_grad[i];
    }
    // A bound close to the largest float: the layer-stack biases are in effect unlimited, while
    // the weights are held to what int8 can express.
    constexpr float NONE = 3.0e38f;
    m.k.adam(net.biases(), m.bias_m.get(), m.bias_v.get(), first.bias_grad.get(), ACCUMULATOR_SIZE,
             params(lr, -32768 / FT_SCALE, 32767 / FT_SCALE));
    const float out_lr = lr * options.output_lr_gain;
    for (int b = 0; b < LAYER_STACKS; ++b) {
      // A stack without positions in the batch is left entirely alone: its moments do not decay
      // either.
      if (!first.stack_used[b]) continue;
      FloatStack& w = net.stack(b);
      const FloatStack& g = first.grad[b];
      // The moment arrays are viewed as stacks so that each field finds its moments at the same
      // offset as its weights.
      FloatStack& mm = reinterpret_cast<FloatStack*>(m.stack_m.get())[b];
      FloatStack& vv = reinterpret_cast<FloatStack*>(m.stack_v.get())[b];
      m.k.adam(&w.w1[0][0], &mm.w1[0][0], &vv.w1[0][0], &g.w1[0][0], ACCUMULATOR_SIZE * L1_SIZE,
               params(lr, L1_WEIGHT_MIN, L1_WEIGHT_MAX));
      m.k.adam(w.b1, mm.b1, vv.b1, g.b1, L1_SIZE, params(lr, -NONE, NONE));
      m.k.adam(&w.w2[0][0], &mm.w2[0][0], &vv.w2[0][0], &g.w2[0][0], L2_SIZE * L2_INPUTS,
               params(lr, L2_WEIGHT_MIN, L2_WEIGHT_MAX));
      m.k.adam(w.b2, mm.b2, vv.b2, g.b2, L2_SIZE, params(lr, -NONE, NONE));
      m.k.adam(w.w3, mm.w3, vv.w3, g.w3, OUTPUT_INPUTS, params(out_lr, OUTPUT_WEIGHT_MIN, OUTPUT_WEIGHT_MAX));
      m.k.adam(&w.b3, &mm.b3, &vv.b3, &g.b3, 1, params(out_lr, -NONE, NONE));
    }
  }

  // Slots of every distinct row, grouped by row (workers in order, then
  // positions in order).
  m.row_begin.resize(distinct + 1);
  {
    std::uint32_t running = 0;
    for (std::size_t u = 0; u < distinct; ++u) {
      m.row_begin[u] = running;
      for (Worker& w : m.workers) {
        const std::uint32_t c = w.counts[u];
        // The count gives way to the worker's first slot for this row. If two workers have 2 and 1
        // entries for row 0, they start at 0 and 2, and row 1 begins at 3.
        w.counts[u] = running;
        running += c;
      }
    }
    m.row_begin[distinct] = running;
    m.slots.resize(running);
  }
  m.pool.run([&](int t) {
    Worker& w = m.workers[t];
    // Each worker fills only the ranges reserved for it above, so no lock is needed; its counts
    // serve as write cursors and are used up by this pass.
    for (int i = int(std::int64_t(n) * t / threads); i < int(std::int64_t(n) * (t + 1) / threads); ++i) {
      const BatchItem& item = m.items[i];
      const std::uint32_t* rows = &w.rows[item.offset];
      for (int j = 0; j < item.count[0] + item.count[1]; ++j)
        m.slots[w.counts[rows[j]]++] = std::uint32_t(2 * i + (j >= item.count[0]));
    }
  });

  // Row gradients and sparse Adam steps, one tile of neurons at a time: a
  // factoriser row's gradient is the sum of its member rows' gradients.
  const float threat_gain = options.threat_row_lr_gain < 0 ? options.row_lr_gain : options.threat_row_lr_gain;
  // Four settings: feature rows and shared factoriser rows, each divided into piece-square rows
  // and the threat and pawn-pair rows. A negative threat_row_lr_gain means that row_lr_gain
  // applies to both kinds of feature rows.
  const Kernels::AdamParams specific = params(lr * options.row_lr_gain, FT_WEIGHT_MIN, FT_WEIGHT_MAX);
  const Kernels::AdamParams specific_threat = params(lr * threat_gain, FT_WEIGHT_MIN, FT_WEIGHT_MAX);
  const Kernels::AdamParams shared = params(lr, FT_WEIGHT_MIN, FT_WEIGHT_MAX);
  const Kernels::AdamParams shared_threat =
      params(lr * options.threat_factor_lr_gain, FT_WEIGHT_MIN, FT_WEIGHT_MAX);
  m.pool.run([&](int t) {
    Worker& w = m.workers[t];
    alignas(64) float g[MAX_TILE];
    // A thread owns whole tiles, that is, separate ranges of neurons. Two threads may work on the
    // same row, feature or factoriser, but never on the same floats of it.
    for (int tile = t; tile < tiles; tile += threads) {
      const float* base = &m.d_acc[tile * slot_count * width];
      const std::size_t offset = std::size_t(tile) * width;
      for (std::size_t u = 0; u < distinct; ++u) {
        const std::size_t r = m.distinct[u];
        if (u + PREFETCH_DISTANCE < distinct) {
          // The rows' tiles are 4 KB apart and few per row: fetch ahead.
          const std::size_t ahead = std::size_t(m.distinct[u + PREFETCH_DISTANCE]) * ACCUMULATOR_SIZE + offset;
          // Sixteen floats fill one 64-byte cache line; the second argument announces a write.
          for (int line = 0; line < width; line += 16) {
            __builtin_prefetch(net.row(0) + ahead + line, 1);
            __builtin_prefetch(&m.row_m[ahead + line], 1);
            __builtin_prefetch(&m.row_v[ahead + line], 1);
          }
        }
        // Sums the accumulation gradients of the positions and sides where this row was active,
        // for the neurons of this tile.
        m.k.gather_tile(g, base, &m.slots[m.row_begin[u]], m.row_begin[u + 1] - m.row_begin[u], width);
        const FactorList& factors = factors_of(int(r), options.threat_factoriser);
        for (int j = 0; options.factoriser && j < factors.count; ++j) {
          const int fi = factors.rows[j] - FACTOR_ROW_BASE;
          float* fg = &w.factor_grad[std::size_t(fi) * width];
          // The first member row is copied over whatever the last tile left, which saves clearing
          // the whole buffer; later members are added.
          if (!w.factor_seen[fi]) {
            w.factor_seen[fi] = 1;
            w.factors_touched.push_back(std::uint16_t(fi));
            std::memcpy(fg, g, sizeof(float) * width);
          } else m.k.add_tile(fg, g, width);
        }
        const std::size_t at = r * ACCUMULATOR_SIZE + offset;
        m.k.adam(net.row(int(r)) + offset, &m.row_m[at], &m.row_v[at], g, width,
                 r < THREAT_ROW_BASE ? specific : specific_threat);
      }
      // Factoriser rows are stepped only now, because their gradient is complete only after the
      // last distinct row has been gathered.
      for (std::uint16_t fi : w.factors_touched) {
        const std::size_t r = std::size_t(FACTOR_ROW_BASE) + fi;
        const std::size_t at = r * ACCUMULATOR_SIZE + offset;
        m.k.adam(net.row(int(r)) + offset, &m.row_m[at], &m.row_v[at], &w.factor_grad[std::size_t(fi) * width], width,
                 r < THREAT_PAIR_BASE ? shared : shared_threat);
        // The same buffer serves the next tile, whose first member must again overwrite instead of
        // add.
        w.factor_seen[fi] = 0;
      }
      w.factors_touched.clear();
    }
  });

  double total = 0;
  for (const Worker& w : m.workers) total += w.loss;
  return n ? total / n : 0.0;
}

long Trainer::batches_per_superbatch() const {
  // Rounds to the nearest whole number of batches, but at least one: 100 positions in batches of
  // 30 give (100 + 15) / 30 = 3.
  return std::max<long>(1, long((options.superbatch_positions + options.batch_size / 2) / options.batch_size));
}

float Trainer::lr_at(long s) const {
  const double total = double(batches_per_superbatch()) * options.superbatches;
  const double x = std::clamp(double(s) / std::max(total, 1.0), 0.0, 1.0);
  // Scales whichever schedule follows. With 100 warm-up steps, step 0 runs at 1/100 and step 99 at
  // the full rate.
  const double warmup = s < options.warmup_steps ? double(s + 1) / double(options.warmup_steps) : 1.0;
  if (options.step_schedule) {
    // One level for each quarter of the run, in equal ratios: from 1e-3 to 1e-6 the levels are
    // 1e-3, 1e-4, 1e-5 and 1e-6. The limit of 3 covers x = 1.
    const int drops = std::min(3, int(x * 4));
    return float(warmup * options.lr * std::pow(double(options.lr_end) / options.lr, drops / 3.0));
  }
  // A half cosine: lr at the start, the mean of lr and lr_end halfway, lr_end at the end.
  return float(warmup * (options.lr_end + (options.lr - options.lr_end) * 0.5 * (1.0 + std::cos(M_PI * x))));
}

float Trainer::lambda_at(long s) const {
  const double total = double(batches_per_superbatch()) * options.superbatches;
  const double x = std::clamp(double(s) / std::max(total, 1.0), 0.0, 1.0);
  // Linear in the steps: from 0.2 to 0.6, half the run gives 0.4.
  return float(options.lambda + (options.lambda_end - options.lambda) * x);
}

// Continues from the current step, so a loaded checkpoint resumes and a finished run trains no
// further. stop_after limits the superbatches of this call, with 0 for no limit.
void Trainer::run(std::ostream& progress, const RunFiles& files, int stop_after) {
  std::vector<std::uint32_t> training, validation;
  data.split(training, validation);
  if (validation.size() > options.validation_max) {
    // An even sample of the held-out games' positions.
    std::vector<std::uint32_t> sample(options.validation_max);
    // Ten positions cut to four take entries 0, 2, 5 and 7. The choice is not random, so
    // successive superbatches are measured on the same positions.
    for (std::size_t i = 0; i < sample.size(); ++i) sample[i] = validation[i * validation.size() / sample.size()];
    validation.swap(sample);
  }
  if (training.empty()) return;
  const std::uint64_t n = training.size();
  const long per_superbatch = batches_per_superbatch();
  const long total_steps = per_superbatch * options.superbatches;

  // The stream of training positions: each pass over the data in its own
  // order, drawn from the seed and the pass number.
  std::vector<std::uint32_t> order;
  // A value no pass number reaches, so the first call builds an order.
  std::uint64_t order_pass = ~std::uint64_t(0);
  auto position_at = [&](std::uint64_t i) {
    const std::uint64_t pass = i / n;
    if (pass != order_pass) {
      // Starts again from the unshuffled list instead of shuffling the previous order, so that a
      // pass depends only on seed and pass number. With 1000 positions, index 2500 is place 500 of
      // pass 2, also after a restart.
      order = training;
      std::mt19937_64 rng(options.seed * 0x9E3779B97F4A7C15ull + pass);
      std::shuffle(order.begin(), order.end(), rng);
      order_pass = pass;
    }
    return order[i % n];
  };

  std::vector<LossPoint> history;
  // Only the rows of superbatches completed before this step are taken over; at step 0 the log is
  // started anew instead.
  if (!files.csv.empty() && step > 0) history = read_loss_log(files.csv, step / per_superbatch);
  if (!files.csv.empty() && step == 0) {
    std::ofstream csv(files.csv, std::ios::trunc);
    csv << "superbatch,positions,lr,lambda,train_loss,validation_loss,positions_per_second\n";
  }

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const double start_cpu = process_cpu_seconds();
  double outside_cpu = 0;  // validation, logs and checkpoints
  // Set back by a second so that the first batch already prints.
  auto last_print = start - std::chrono::seconds(1);
  const std::uint64_t batch = std::uint64_t(options.batch_size);
  const long first_step = step;
  std::vector<std::uint32_t> indices(batch);
  int done_here = 0;
  while (step < total_steps) {
    const long superbatch = step / per_superbatch;
    const auto superbatch_start = Clock::now();
    double loss_sum = 0;
    long batches = 0;
    // Ends at a multiple of per_superbatch. A run that starts in the middle of a superbatch does
    // only its remaining batches, and batches counts those for the mean.
    do {
      for (std::uint64_t j = 0; j < batch; ++j) indices[j] = position_at(std::uint64_t(step) * batch + j);
      const float lr = lr_at(step), lambda = lambda_at(step);
      loss_sum += train_batch(indices.data(), int(batch), lr, lambda);
      ++batches;
      const auto now = Clock::now();
      if (now - last_print >= std::chrono::milliseconds(250) || step % per_superbatch == 0) {
        last_print = now;
        const double elapsed = std::chrono::duration<double>(now - start).count();
        // Only steps of this call count, as a resumed run did not spend time here on the earlier
        // ones.
        const double rate = double(step - first_step) * batch / std::max(elapsed, 1e-9);
        const int width = 30, filled = int(width * (step - superbatch * per_superbatch) / per_superbatch);
        progress << "\rsuperbatch " << superbatch + 1 << "/" << options.superbatches << " ["
                 << std::string(filled, '#') << std::string(width - filled, '.') << "] loss " << std::fixed
                 << std::setprecision(6) << loss_sum / batches << "  lr " << std::scientific << std::setprecision(2)
                 << lr << std::fixed << "  " << std::setprecision(0) << rate << " pos/s  left "
                 << duration_text(double(total_steps - step) * batch / std::max(rate, 1.0)) << "   " << std::flush;
      }
    } while (step % per_superbatch != 0);

    const double seconds = std::chrono::duration<double>(Clock::now() - superbatch_start).count();
    const double cpu_before = process_cpu_seconds();
    LossPoint point;
    point.superbatch = superbatch + 1;
    point.positions = std::uint64_t(step) * batch;
    // train_batch has already advanced the counter, so the last batch ran at step - 1.
    point.lr = lr_at(step - 1);
    point.lambda = lambda_at(step - 1);
    point.train_loss = loss_sum / batches;
    // Uses the lambda of the last batch, so when lambda changes during the run, the validation
    // target changes with it.
    point.validation_loss = validation.empty() ? -1 : mean_loss(validation.data(), validation.size(), point.lambda);
    point.rate = double(batches) * batch / std::max(seconds, 1e-9);
    history.push_back(point);
    progress << "\nsuperbatch " << point.superbatch << ": training loss " << std::setprecision(6) << point.train_loss;
    if (!validation.empty()) progress << ", validation loss " << point.validation_loss;
    progress << "\n";
    if (!files.csv.empty()) append_loss_log(files.csv, point);
    // The drawing is rewritten from the whole history, while the CSV only gains a row.
    if (!files.svg.empty()) write_loss_plot(files.svg, history);
    if (!files.checkpoint.empty()) save_checkpoint(files.checkpoint);
    outside_cpu += process_cpu_seconds() - cpu_before;
    if (stop_after && ++done_here == stop_after) break;
  }
  const double trained = double(step - first_step) * batch;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = process_cpu_seconds() - start_cpu - outside_cpu;
  progress << "trained " << std::setprecision(0) << trained << " positions: " << trained / std::max(wall, 1e-9)
           << " pos/s overall, " << trained / std::max(cpu, 1e-9) << " pos per CPU-second of training steps\n";
  // With a shared stack the items all refer to stack 0 and the others are never stepped; they
  // receive its values once the last step is done.
  if (step >= total_steps && options.shared_stack)
    for (int b = 1; b < LAYER_STACKS; ++b) net.stack(b) = net.stack(0);
}

// Checkpoint layout (native byte order): magic, version, step, whether the
// moments follow, the biases, the layer stacks, the transformer rows that
// are not all zero (id and values), then the moments in the same order.
void Trainer::save_checkpoint(const std::string& path) const {
  const Impl& m = *impl;
  // Written under another name and renamed when complete, so that an interrupted save leaves the
  // previous checkpoint in place.
  const std::string temporary = path + ".partial";
  {
    DirectFile out(temporary);
    auto put = [&](const void* p, std::size_t bytes) { out.write(p, bytes); };
    const std::int64_t s = step;
    const std::uint32_t moments = 1;
    put(CHECKPOINT_MAGIC, 4);
    put(&CHECKPOINT_VERSION, 4);
    put(&s, 8);
    put(&moments, 4);
    put(net.biases(), sizeof(float) * ACCUMULATOR_SIZE);
    put(&net.stack(0), sizeof(FloatStack) * LAYER_STACKS);
    std::vector<std::uint32_t> used;
    auto nonzero = [](const float* x) {
      for (int i = 0; i < ACCUMULATOR_SIZE; ++i)
        if (x[i] != 0.0f) return true;
      return false;
    };
    for (int r = 0; r < TRANSFORMER_ROWS; ++r) {
      const std::size_t at = std::size_t(r) * ACCUMULATOR_SIZE;
      // The moments count as well: a row whose weights are all zero may still carry momentum, and
      // a resumed run would differ without it.
      if (nonzero(net.row(r)) || nonzero(&m.row_m[at]) || nonzero(&m.row_v[at])) used.push_back(std::uint32_t(r));
    }
    const std::uint32_t count = std::uint32_t(used.size());
    put(&count, 4);
    // Each record holds the id, the weights and both moments of one row; only the moments of the
    // stacks and biases follow after the last record.
    for (std::uint32_t r : used) {
      const std::size_t at = std::size_t(r) * ACCUMULATOR_SIZE;
      put(&r, 4);
      put(net.row(int(r)), sizeof(float) * ACCUMULATOR_SIZE);
      put(&m.row_m[at], sizeof(float) * ACCUMULATOR_SIZE);
      put(&m.row_v[at], sizeof(float) * ACCUMULATOR_SIZE);
    }
    put(m.stack_m.get(), sizeof(float) * STACK_FLOATS * LAYER_STACKS);
    put(m.stack_v.get(), sizeof(float) * STACK_FLOATS * LAYER_STACKS);
    put(m.bias_m.get(), sizeof(float) * ACCUMULATOR_SIZE);
    put(m.bias_v.get(), sizeof(float) * ACCUMULATOR_SIZE);
    out.close();
  }
  std::filesystem::rename(temporary, path);
}

// Looks at the first four bytes only; a missing or shorter file gives false, and the version is
// left to load_checkpoint.
bool Trainer::is_checkpoint(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  return in.read(magic, 4) && std::memcmp(magic, CHECKPOINT_MAGIC, 4) == 0;
}

// Without moments only the parameters are taken over, and step and optimiser state stay as they
// are. Rows absent from the file keep their present values, so the saved state is restored exactly
// when those are zero beforehand. An exception halfway leaves the network partly overwritten.
void Trainer::load_checkpoint(const std::string& path, bool with_moments) {
  Impl& m = *impl;
  std::ifstream in(path, std::ios::binary);
  auto get = [&](void* p, std::size_t bytes) {
    if (!in.read(static_cast<char*>(p), std::streamsize(bytes))) throw std::runtime_error("truncated checkpoint " + path);
  };
  char magic[4];
  std::uint32_t version = 0, moments = 0, count = 0;
  std::int64_t s = 0;
  get(magic, 4);
  get(&version, 4);
  if (std::memcmp(magic, CHECKPOINT_MAGIC, 4) != 0 || version != CHECKPOINT_VERSION)
    throw std::runtime_error(path + " is not a trainer checkpoint");
  get(&s, 8);
  get(&moments, 4);
  get(net.biases(), sizeof(float) * ACCUMULATOR_SIZE);
  get(&net.stack(0), sizeof(FloatStack) * LAYER_STACKS);
  get(&count, 4);
  std::vector<float> skip(ACCUMULATOR_SIZE);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t r = 0;
    get(&r, 4);
    if (r >= std::uint32_t(TRANSFORMER_ROWS)) throw std::runtime_error("bad row in checkpoint " + path);
    const std::size_t at = std::size_t(r) * ACCUMULATOR_SIZE;
    get(net.row(int(r)), sizeof(float) * ACCUMULATOR_SIZE);
    // Unwanted moments must still be read, because the next record begins behind them.
    if (moments) {
      get(with_moments ? &m.row_m[at] : skip.data(), sizeof(float) * ACCUMULATOR_SIZE);
      get(with_moments ? &m.row_v[at] : skip.data(), sizeof(float) * ACCUMULATOR_SIZE);
    }
  }
  if (moments && with_moments) {
    get(m.stack_m.get(), sizeof(float) * STACK_FLOATS * LAYER_STACKS);
    get(m.stack_v.get(), sizeof(float) * STACK_FLOATS * LAYER_STACKS);
    get(m.bias_m.get(), sizeof(float) * ACCUMULATOR_SIZE);
    get(m.bias_v.get(), sizeof(float) * ACCUMULATOR_SIZE);
    // Set last, so that a truncated file cannot move the schedule and data stream forward.
    step = long(s);
  } else if (with_moments) throw std::runtime_error(path + " has no optimiser state to resume from");
}

}  // namespace Tarnwick::Training
