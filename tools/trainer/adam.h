// Adam steps for the trainer. The transformer is updated sparsely: only the
// rows active in a batch are stepped, and their moment estimates advance only
// then (rows of rare features keep well-scaled steps instead of having their
// moments decay to nothing while they are absent). Every step ends with the
// weight range of the quantised parameter.
#pragma once

#include <cmath>

namespace Tarnwick::Training {

struct AdamStep {
  float lr;
  float beta1 = 0.9f, beta2 = 0.999f, epsilon = 1e-8f;
  float correction1 = 1, correction2 = 1;  // 1 - beta^t of the current step

  void set_step(long t) {
    correction1 = 1.0f - std::pow(beta1, float(t));
    correction2 = 1.0f - std::pow(beta2, float(t));
  }

  // n parameters with their moments; results are kept within [lo, hi].
  void apply(float* __restrict w, float* __restrict m, float* __restrict v, const float* __restrict g, int n,
             float lo, float hi) const {
    const float step = lr / correction1, root_correction = 1.0f / std::sqrt(correction2);
    for (int i = 0; i < n; ++i) {
      m[i] = beta1 * m[i] + (1.0f - beta1) * g[i];
      v[i] = beta2 * v[i] + (1.0f - beta2) * g[i] * g[i];
      const float x = w[i] - step * m[i] / (std::sqrt(v[i]) * root_correction + epsilon);
      w[i] = x < lo ? lo : x > hi ? hi : x;
    }
  }
};

}  // namespace Tarnwick::Training
