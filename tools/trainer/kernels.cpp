/*
 * Picks one of the two kernel tables and keeps a pointer to it: active() decides on its first
 * call, and a successful select() replaces the choice, so references obtained earlier still point
 * to the old table.
 */
#include "trainer/kernels.h"

#include <cstdlib>

namespace Tarnwick::Training::Kernels {

namespace {

const Table* chosen = nullptr;

const Table* by_name(const std::string& name) {
  if (name == "avx2") return &AVX2_TABLE;
  if (name == "avx512" && avx512_supported()) return &AVX512_TABLE;
  return nullptr;
}

}  // namespace

bool avx512_supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

const Table& active() {
  if (!chosen) {
    const char* forced = std::getenv("VELMORA_TRAINER_SIMD");
    // A forced name that by_name() rejects, such as "avx512" on a processor without it, falls
    // through to detection.
    if (forced && by_name(forced)) chosen = by_name(forced);
    else chosen = avx512_supported() ? &AVX512_TABLE : &AVX2_TABLE;
  }
  return *chosen;
}

bool select(const std::string& name) {
  const Table* t = by_name(name);
  if (t) chosen = t;
  return t != nullptr;
}

}  // namespace Tarnwick::Training::Kernels
