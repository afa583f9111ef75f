// The trainer's backward pass against finite differences. The backward pass
// treats the forward pass's roundings and floors as the identity, so what it
// differentiates is the smooth network of trainer/scales.h: the same clamps,
// squares and layer sums without the integer steps. That network is written
// out here in double precision, and every parameter family of the layer
// stack, and the two accumulations (whose gradient every active transformer
// row, factoriser row and the transformer biases receive, since they enter
// the accumulations by plain addition), is checked against central
// differences of its output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "trainer/float_network.h"
#include "trainer/model.h"
#include "trainer/scales.h"

namespace Tarnwick::Training {
namespace {

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }
double squared(double h) { return std::min(1.0, h * h * SQUARE_GAIN); }

// Accumulations of both perspectives, side to move first, in the trainer's
// float units (int16 sum / 255).
struct Accumulations {
  float value[2][ACCUMULATOR_SIZE];
};

// The smooth network's output; fills the state the backward pass reads.
double smooth_output(const FloatStack& s, const Accumulations& a, ForwardState& st) {
  double in[ACCUMULATOR_SIZE];
  st.nonzero_count = 0;
  for (int side = 0; side < 2; ++side)
    for (int i = 0; i < HALF_SIZE; ++i) {
      const int n = side * HALF_SIZE + i;
      in[n] = clamp01(a.value[side][i]) * clamp01(a.value[side][i + HALF_SIZE]) * TRANSFORM_GAIN;
      st.in[n] = float(in[n]);
      if (in[n] != 0.0) st.nonzero[st.nonzero_count++] = std::uint16_t(n);
    }
  for (int side = 0; side < 2; ++side)
    for (int n = 0; n < ACCUMULATOR_SIZE; ++n) st.acc[side][n] = a.value[side][n];

  double u[OUTPUT_INPUTS], h1[L1_SIZE];
  for (int j = 0; j < L1_SIZE; ++j) {
    h1[j] = s.b1[j];
    for (int i = 0; i < ACCUMULATOR_SIZE; ++i) h1[j] += in[i] * s.w1[i][j];
    st.h1[j] = float(h1[j]);
    u[j] = squared(h1[j]);
    u[L1_SIZE + j] = clamp01(h1[j]);
  }
  for (int j = 0; j < L2_SIZE; ++j) {
    double h2 = s.b2[j];
    for (int i = 0; i < L2_INPUTS; ++i) h2 += u[i] * s.w2[j][i];
    st.h2[j] = float(h2);
    u[L2_INPUTS + j] = squared(h2);
    u[L2_INPUTS + L2_SIZE + j] = clamp01(h2);
  }
  double out = s.b3 + DIRECT_GAIN * (h1[30] - h1[31]);
  for (int k = 0; k < OUTPUT_INPUTS; ++k) {
    out += u[k] * s.w3[k];
    st.u[k] = float(u[k]);
  }
  st.output = float(out);
  return out;
}

// Weights large enough that the clamps and squares all take part, small
// enough that most sums stay inside them.
void randomise(FloatStack& s, Accumulations& a, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto fill = [&](float* p, int n, float lo, float hi) {
    std::uniform_real_distribution<float> d(lo, hi);
    for (int i = 0; i < n; ++i) p[i] = d(rng);
  };
  fill(&s.w1[0][0], ACCUMULATOR_SIZE * L1_SIZE, -0.08f, 0.08f);
  fill(s.b1, L1_SIZE, -0.3f, 0.6f);
  fill(&s.w2[0][0], L2_SIZE * L2_INPUTS, -0.3f, 0.3f);
  fill(s.b2, L2_SIZE, -0.3f, 0.6f);
  fill(s.w3, OUTPUT_INPUTS, -40.0f, 40.0f);
  s.b3 = 3.0f;
  fill(&a.value[0][0], 2 * ACCUMULATOR_SIZE, -0.15f, 1.15f);
}

// A family of parameters and where the backward pass put their gradients.
struct Family {
  std::string name;
  float* values;
  const float* gradients;
  int count;
};

TEST(TrainerGradient, BackwardPassMatchesFiniteDifferencesOfEveryParameterFamily) {
  auto stack = std::make_unique<FloatStack>();
  auto grad = std::make_unique<FloatStack>();
  auto acc = std::make_unique<Accumulations>();
  auto d_acc = std::make_unique<Accumulations>();
  auto state = std::make_unique<ForwardState>();
  randomise(*stack, *acc, 20270101);
  *grad = FloatStack{};
  smooth_output(*stack, *acc, *state);
  backward(*stack, *state, 1.0f, *grad, d_acc->value);

  const std::vector<Family> families = {
      {"first-layer weights", &stack->w1[0][0], &grad->w1[0][0], ACCUMULATOR_SIZE * L1_SIZE},
      {"first-layer biases", stack->b1, grad->b1, L1_SIZE},
      {"second-layer weights", &stack->w2[0][0], &grad->w2[0][0], L2_SIZE * L2_INPUTS},
      {"second-layer biases", stack->b2, grad->b2, L2_SIZE},
      {"output weights", stack->w3, grad->w3, OUTPUT_INPUTS},
      {"output bias", &stack->b3, &grad->b3, 1},
      {"accumulations", &acc->value[0][0], &d_acc->value[0][0], 2 * ACCUMULATOR_SIZE},
  };
  std::mt19937_64 rng(7);
  for (const Family& f : families) {
    double largest = 0;
    for (int i = 0; i < f.count; ++i) largest = std::max(largest, std::abs(double(f.gradients[i])));
    ASSERT_GT(largest, 0.0) << f.name;

    // Up to 400 parameters of the family; one whose two one-sided
    // differences disagree sits on a clamp's corner and is left out.
    const int samples = std::min(f.count, 400);
    int checked = 0, nonzero = 0;
    for (int k = 0; k < samples; ++k) {
      const int i = f.count == samples ? k : int(rng() % f.count);
      const float kept = f.values[i];
      auto output_at = [&](float v) {
        f.values[i] = v;
        ForwardState scratch;
        return smooth_output(*stack, *acc, scratch);
      };
      const float up = kept + 1e-3f * std::max(1.0f, std::abs(kept)), down = 2 * kept - up;
      const double at = output_at(kept), above = output_at(up), below = output_at(down);
      f.values[i] = kept;
      const double forward_slope = (above - at) / (double(up) - kept);
      const double backward_slope = (at - below) / (double(kept) - down);
      if (std::abs(forward_slope - backward_slope) > 1e-2 * std::abs(forward_slope) + 1e-3 * largest) continue;
      const double central = (above - below) / (double(up) - down);
      const double analytic = f.gradients[i];
      EXPECT_NEAR(analytic, central, 2e-3 * std::abs(central) + 1e-4 * largest) << f.name << " #" << i;
      ++checked;
      nonzero += analytic != 0.0;
    }
    EXPECT_GE(checked, samples * 9 / 10) << f.name << ": too many parameters on a corner";
    EXPECT_GT(nonzero, 0) << f.name;
  }
}

}  // namespace
}  // namespace Tarnwick::Training
