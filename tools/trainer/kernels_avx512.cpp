// The kernels for AVX-512 (this file is compiled with -mavx512f -mavx512bw,
// see CMakeLists.txt); run only where the processor has them.
#include "trainer/kernels.h"

#define KERNELS_NAMESPACE avx512
#define KERNELS_TABLE AVX512_TABLE
#define KERNELS_NAME "avx512"
#define KERNELS_ACCUMULATOR_REGS 16  // of the 32 vector registers
#define KERNELS_GATHER_FLOATS 256     // summed in registers at once
#include "trainer/kernels_impl.inc"
