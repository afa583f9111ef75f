/*
 * Holds the trainer's float weights and converts them to and from the engine's integer network.
 * The transformer is one array of rows: feature rows first, then, from FACTOR_ROW_BASE on,
 * factoriser rows shared between features. A feature's effective weight is its own row plus the
 * rows factors_of() lists, and quantise() folds that sum into the integers it writes. Both
 * conversions use the same position functions, so a change of weight order has to reach both.
 */
#include "trainer/float_network.h"

#include <sys/mman.h>

#include <new>
#include <random>
#include <vector>

#include "core/bitboard.h"
#include "nnue/features.h"
#include "nnue/weight_layout.h"
#include "trainer/scales.h"

namespace Tarnwick::Training {

namespace {

// Canonical activation input met by memory position p of the engine's second-
// layer and output weights (the engine packs activation bytes out of order).
int canonical_activation(int p) { return (p & ~31) + activation_neuron(p & 31); }

// Both allocate_zeroed() and release_zeroed() choose their method by this size, so a block must be
// released with the byte count it was allocated with.
constexpr std::size_t LARGE = std::size_t(4) << 20;

// Factoriser rows of every feature row, found by enumerating the threats and
// pawn pairs of the perspective that sees the board unturned (White, king on
// the e-h files) through the engine's own index functions.
struct FactorTables {
  // Indexed by feature row; in psq_only the threat and pawn-pair rows keep a count of 0.
  std::vector<FactorList> all, psq_only;
  FactorTables() : all(FACTOR_ROW_BASE), psq_only(FACTOR_ROW_BASE) {
    for (int r = 0; r < FACTOR_ROW_BASE; ++r) {
      all[r].count = psq_only[r].count = 0;
      if (factor_row(r) >= 0) {
        all[r] = psq_only[r] = FactorList{1, {factor_row(r), -1, -1}};
      }
    }
    auto relative = [](Piece pc) { return (color_of(pc) == WHITE ? 0 : 5) + type_of(pc) - 1; };
    for (Piece a : ALL_REAL_PIECES) {
      if (type_of(a) == KING) continue;
      for (Piece v : ALL_REAL_PIECES) {
        if (!threat_admitted(type_of(a), type_of(v))) continue;
        // Attacker and victim form one two-digit code: pair 12 with from square 20 lands at offset
        // 12 * 64 + 20 = 788 of the from-square rows.
        const int pair = relative(a) * 10 + relative(v);
        for (int from = 0; from < 64; ++from) {
          // The empty occupancy gives sliders their full reach, so targets behind possible
          // blockers are listed too.
          Bitboard targets = type_of(a) == PAWN ? pawn_attacks(color_of(a), Square(from))
                                                : attacks_by_type(type_of(a), Square(from), 0);
          if (type_of(a) == PAWN && (from < 8 || from >= 56)) continue;
          while (targets) {
            const Square to = pop_lsb(targets);
            const int index = threat_index(WHITE, SQ_E1, a, Square(from), v, to);
            if (index == NO_FEATURE) continue;
            all[THREAT_ROW_BASE + index] =
                FactorList{3, {THREAT_PAIR_BASE + pair, THREAT_FROM_BASE + pair * 64 + from, THREAT_TO_BASE + pair * 64 + to}};
          }
        }
      }
    }
    // Unordered pairs in triangular order: c1 = 1 with c2 = 3 gives 1 + 3 = 4, and the last pair,
    // 94 with 95, gives 4559.
    for (int c2 = 1; c2 < 96; ++c2)
      for (int c1 = 0; c1 < c2; ++c1)
        all[THREAT_ROW_BASE + THREAT_FEATURES + c1 + c2 * (c2 - 1) / 2] =
            FactorList{2, {PAWN_FACTOR_BASE + c1, PAWN_FACTOR_BASE + c2, -1}};
  }
};

}  // namespace

// The tables are built on the first call and live until the program ends, so the reference stays
// valid. The row must be below FACTOR_ROW_BASE, as factoriser rows have no list of their own.
const FactorList& factors_of(int row, bool threat_factors) {
  static const FactorTables tables;
  return threat_factors ? tables.all[row] : tables.psq_only[row];
}

void* allocate_zeroed(std::size_t bytes) {
  if (bytes < LARGE) {
    void* p = std::calloc(bytes, 1);
    if (!p) throw std::bad_alloc();
    return p;
  }
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

void release_zeroed(void* p, std::size_t bytes) {
  if (!p) return;
  if (bytes < LARGE) std::free(p);
  else munmap(p, bytes);
}

FloatNetwork::FloatNetwork()
    : rows(make_zero_array<float>(std::size_t(TRANSFORMER_ROWS) * ACCUMULATOR_SIZE)),
      bias(make_zero_array<float>(ACCUMULATOR_SIZE)),
      stacks(make_zero_array<FloatStack>(LAYER_STACKS)) {}

// Leaves the feature rows untouched, so they keep the zeros of a newly built network. One
// generator feeds the draws in sequence: a seed repeats its weights only while the loop order
// stays the same, and a zero spread shifts the later draws.
void FloatNetwork::init_random(std::uint64_t seed, float factoriser_spread) {
  std::mt19937_64 rng(seed);
  auto uniform = [&](float a) { return std::uniform_real_distribution<float>(-a, a)(rng); };
  for (int n = 0; n < ACCUMULATOR_SIZE; ++n) bias[n] = 0.5f;
  if (factoriser_spread > 0)
    for (int r = FACTOR_ROW_BASE; r < FACTOR_ROW_BASE + PSQ_PLANE_SIZE; ++r)
      for (int n = 0; n < ACCUMULATOR_SIZE; ++n) row(r)[n] = uniform(factoriser_spread);
  for (int b = 0; b < LAYER_STACKS; ++b) {
    FloatStack& s = stacks[b];
    for (auto& column : s.w1)
      for (float& w : column) w = uniform(0.05f);
    for (float& x : s.b1) x = 0.0f;
    for (auto& r : s.w2)
      for (float& w : r) w = uniform(0.125f);
    for (float& x : s.b2) x = 0.0f;
    for (float& w : s.w3) w = uniform(20.0f);
    s.b3 = 0.0f;
  }
}

void FloatNetwork::dequantise(const Network& net) {
  for (int n = 0; n < ACCUMULATOR_SIZE; ++n) bias[n] = net.biases[accumulator_position(n)] / FT_SCALE;
  for (int v = 0; v < PSQ_VARIANTS; ++v)
    for (int i = 0; i < PSQ_FEATURES; ++i) {
      float* r = row(v * PSQ_FEATURES + i);
      for (int n = 0; n < ACCUMULATOR_SIZE; ++n) r[n] = net.psq_weights[v][i][row_position(n)] / FT_SCALE;
    }
  for (int i = 0; i < THREAT_ROWS; ++i) {
    float* r = row(THREAT_ROW_BASE + i);
    for (int n = 0; n < ACCUMULATOR_SIZE; ++n) r[n] = net.threat_weights[i][row_position(n)] / FT_SCALE;
  }
  // The loaded weights already contain any factoriser share; values left here would be added on
  // top by quantise().
  for (int r = FACTOR_ROW_BASE; r < TRANSFORMER_ROWS; ++r) std::fill_n(row(r), ACCUMULATOR_SIZE, 0.0f);

  for (int b = 0; b < LAYER_STACKS; ++b) {
    const LayerStack& q = net.stacks[b];
    FloatStack& s = stacks[b];
    for (int j = 0; j < L1_SIZE; ++j) {
      s.b1[j] = q.l1_biases[j] / L1_SUM_SCALE;
      for (int i = 0; i < ACCUMULATOR_SIZE; ++i) s.w1[i][j] = q.l1_weights[l1_weight_position(j, i)] / L1_WEIGHT_SCALE;
    }
    for (int j = 0; j < L2_SIZE; ++j) {
      s.b2[j] = q.l2_biases[j] / L2_SUM_SCALE;
      // Here p counts in the engine's memory order, while w2 and w3 are indexed by canonical
      // neuron.
      for (int p = 0; p < L2_INPUTS; ++p)
        s.w2[j][canonical_activation(p)] = q.l2_weights[l2_weight_position(j, p)] / L2_WEIGHT_SCALE;
    }
    s.b3 = q.output_bias / OUTPUT_BIAS_SCALE;
    for (int p = 0; p < OUTPUT_INPUTS; ++p) s.w3[canonical_activation(p)] = q.output_weights[p] / OUTPUT_WEIGHT_SCALE;
  }
}

// Replaces exact zeros with small start values and leaves other weights as they are. A neuron
// counts as used once its bias or its weight in any row, factoriser rows included, is nonzero.
void FloatNetwork::revive_unused(std::uint64_t seed) {
  std::vector<bool> used(ACCUMULATOR_SIZE, false);
  for (int n = 0; n < ACCUMULATOR_SIZE; ++n) used[n] = bias[n] != 0.0f;
  for (int r = 0; r < TRANSFORMER_ROWS; ++r) {
    const float* w = row(r);
    for (int n = 0; n < ACCUMULATOR_SIZE; ++n)
      if (w[n] != 0.0f) used[n] = true;
  }
  // Neurons i and i + HALF_SIZE are judged as a pair: one used partner is enough to leave both
  // biases alone.
  for (int i = 0; i < HALF_SIZE; ++i)
    if (!used[i] && !used[i + HALF_SIZE]) bias[i] = bias[i + HALF_SIZE] = 0.5f;

  std::mt19937_64 rng(seed);
  // A zero becomes one step of the integer weight with a random sign; nonzero weights draw nothing
  // from the generator.
  auto revive = [&](float& w, float step) {
    if (w == 0.0f) w = std::uniform_int_distribution<int>(0, 1)(rng) ? step : -step;
  };
  for (int b = 0; b < LAYER_STACKS; ++b) {
    FloatStack& s = stacks[b];
    for (auto& column : s.w1)
      for (float& w : column) revive(w, 1.0f / L1_WEIGHT_SCALE);
    for (auto& r : s.w2)
      for (float& w : r) revive(w, 1.0f / L2_WEIGHT_SCALE);
    for (float& w : s.w3) revive(w, 1.0f / OUTPUT_WEIGHT_SCALE);
  }
}

// Computes one weight as quantise() does for whole rows, adding the factors in the same order so
// that both round the same sum.
std::int8_t FloatNetwork::quantised_weight(int r, int neuron) const {
  const FactorList& f = factors_of(r, true);
  float x = row(r)[neuron];
  for (int k = 0; k < f.count; ++k) x += row(f.rows[k])[neuron];
  return quantise8(x, FT_SCALE);
}

void FloatNetwork::quantise(Network& net) const {
  for (int n = 0; n < ACCUMULATOR_SIZE; ++n) net.biases[accumulator_position(n)] = quantise16(bias[n], FT_SCALE);
  std::vector<float> sum(ACCUMULATOR_SIZE);
  // The parts are summed as floats and rounded once: three parts of 0.4 steps make 1.2 and
  // survive, while rounded singly they would vanish.
  auto quantise_row = [&](int r, std::int8_t* out) {
    const FactorList& f = factors_of(r, true);
    std::copy_n(row(r), ACCUMULATOR_SIZE, sum.begin());
    for (int k = 0; k < f.count; ++k)
      for (int n = 0; n < ACCUMULATOR_SIZE; ++n) sum[n] += row(f.rows[k])[n];
    for (int n = 0; n < ACCUMULATOR_SIZE; ++n) out[row_position(n)] = quantise8(sum[n], FT_SCALE);
  };
  for (int v = 0; v < PSQ_VARIANTS; ++v)
    for (int i = 0; i < PSQ_FEATURES; ++i) quantise_row(v * PSQ_FEATURES + i, net.psq_weights[v][i]);
  for (int i = 0; i < THREAT_ROWS; ++i) quantise_row(THREAT_ROW_BASE + i, net.threat_weights[i]);

  for (int b = 0; b < LAYER_STACKS; ++b) {
    const FloatStack& s = stacks[b];
    LayerStack& q = net.stacks[b];
    for (int j = 0; j < L1_SIZE; ++j) {
      q.l1_biases[j] = quantise32(s.b1[j], L1_SUM_SCALE);
      for (int i = 0; i < ACCUMULATOR_SIZE; ++i)
        q.l1_weights[l1_weight_position(j, i)] = quantise8(s.w1[i][j], L1_WEIGHT_SCALE);
    }
    for (int j = 0; j < L2_SIZE; ++j) {
      q.l2_biases[j] = quantise32(s.b2[j], L2_SUM_SCALE);
      for (int p = 0; p < L2_INPUTS; ++p)
        q.l2_weights[l2_weight_position(j, p)] = quantise8(s.w2[j][canonical_activation(p)], L2_WEIGHT_SCALE);
    }
    q.output_bias = quantise32(s.b3, OUTPUT_BIAS_SCALE);
    for (int p = 0; p < OUTPUT_INPUTS; ++p)
      q.output_weights[p] = quantise8(s.w3[canonical_activation(p)], OUTPUT_WEIGHT_SCALE);
  }
  // These run after the last weight is stored, and the network is marked initialised only once
  // both have returned.
  net.prepare_transformer();
  net.prepare_stacks();
  net.initialised = true;
}

}  // namespace Tarnwick::Training
