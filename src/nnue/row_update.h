// Adding and subtracting int8 weight rows to 16-bit accumulations, with the
// vector paths and the plain reference they must match bit for bit.
#pragma once

#include <cstdint>

#include "nnue/architecture.h"
#include "nnue/simd.h"

namespace Tarnwick::Eval::NNUE {

// Collected weight rows of one update.
struct RowList {
  static constexpr int CAPACITY = 256;
  const std::int8_t* rows[CAPACITY];
  int size = 0;
  void add(const std::int8_t* row) { rows[size++] = row; }
};

// dst = src + sum(added) - sum(removed) over all neurons, in 16-bit
// wrap-around arithmetic; accumulations are in accumulator_position order,
// rows in row_position order. dst may equal src. With Halves::LOWER only the
// lower half of the neurons is computed, and the upper half of dst is left
// as it was.
void apply_rows(std::int16_t* dst, const std::int16_t* src, const RowList& added, const RowList& removed, Halves halves,
                SimdPath path = simd_path());
void apply_rows_scalar(std::int16_t* dst, const std::int16_t* src, const RowList& added, const RowList& removed);

}  // namespace Tarnwick::Eval::NNUE
