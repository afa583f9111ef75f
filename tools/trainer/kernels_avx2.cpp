// The kernels for AVX2 (this file is compiled with -mavx2, see CMakeLists.txt).
#include "trainer/kernels.h"

#define KERNELS_NAMESPACE avx2
#define KERNELS_TABLE AVX2_TABLE
#define KERNELS_NAME "avx2"
#define KERNELS_ACCUMULATOR_REGS 8  // of the 16 vector registers
#define KERNELS_GATHER_FLOATS 128    // summed in registers at once
#include "trainer/kernels_impl.inc"
