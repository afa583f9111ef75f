#include "nnue/simd.h"

#include <cstdlib>
#include <cstring>

namespace Tarnwick::Eval::NNUE {

namespace {

SimdPath choose_path() {
  SimdPath best = SimdPath::AVX2;
  for (SimdPath p : SIMD_PATHS)
    if (simd_path_supported(p)) best = p;
  // A requested path narrows the choice; an unknown or unsupported request
  // keeps the widest supported path below it.
  if (const char* wanted = std::getenv("VELMORA_SIMD"))
    for (SimdPath p : SIMD_PATHS)
      if (std::strcmp(wanted, simd_path_name(p)) == 0 && p < best) best = p;
  return best;
}

}  // namespace

namespace detail {
SimdPath active_simd_path = choose_path();
}

const char* simd_path_name(SimdPath path) {
  switch (path) {
    case SimdPath::AVX512: return "avx512";
    case SimdPath::AVX512_VNNI: return "avx512-vnni";
    default: return "avx2";
  }
}

bool simd_path_supported(SimdPath path) {
  // The compiler's feature checks include the operating system's support for
  // the wider register state.
  __builtin_cpu_init();
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vl");
  switch (path) {
    case SimdPath::AVX512: return avx512;
    case SimdPath::AVX512_VNNI: return avx512 && __builtin_cpu_supports("avx512vnni");
    default: return true;
  }
}

}  // namespace Tarnwick::Eval::NNUE
