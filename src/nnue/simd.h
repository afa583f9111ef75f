// Which vector kernels the evaluation runs. One executable serves every
// x86-64 processor with AVX2, BMI1 and POPCNT: the kernels for wider
// registers are compiled with function target attributes, and the widest
// path the processor (and its operating system) supports is chosen once,
// during start-up, before any network is read. VELMORA_SIMD=avx2 (or avx512)
// in the environment caps the choice, so that both paths can be run and
// compared on one machine. Every path computes exactly the same numbers.
#pragma once

namespace Tarnwick::Eval::NNUE {

enum class SimdPath { AVX2, AVX512, AVX512_VNNI };

constexpr SimdPath SIMD_PATHS[] = {SimdPath::AVX2, SimdPath::AVX512, SimdPath::AVX512_VNNI};

// "avx2", "avx512" (BW and VL), "avx512-vnni".
const char* simd_path_name(SimdPath path);

// Whether this processor can run the path.
bool simd_path_supported(SimdPath path);

namespace detail {
extern SimdPath active_simd_path;
}

// The path the engine uses.
inline SimdPath simd_path() { return detail::active_simd_path; }

}  // namespace Tarnwick::Eval::NNUE

// For kernel definitions only; whatever such a function calls must be an
// intrinsic or a function of the same file (no shared inline code compiled
// for the wider instruction set may end up in callers without it).
#define VELMORA_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))
#define VELMORA_TARGET_AVX512_VNNI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni")))
