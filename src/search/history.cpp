#include "search/history.h"

#include <algorithm>
#include <cstring>

#include "platform/memory.h"

namespace Tarnwick {

namespace {

// Large-page blocks, zero-filled; a failed allocation ends the program.
void* allocate_block(std::size_t size) { return aligned_alloc_large_or_exit(size); }
void free_block(void* p) { aligned_free_large(p); }

// The correction and pawn tables carry their row count in an 8-byte header
// in front of the rows.
template <typename Row>
Row* allocate_counted(std::size_t rows) {
  auto* base = static_cast<std::uint64_t*>(allocate_block(8 + rows * sizeof(Row)));
  base[0] = rows;
  return reinterpret_cast<Row*>(base + 1);
}

// Steps back over the header to the address the allocator returned; a pointer from
// allocate_counted is required, or null.
template <typename Row>
void free_counted(Row* rows) {
  if (rows) free_block(reinterpret_cast<std::uint64_t*>(rows) - 1);
}

// Sets n entries to value: one block of entries by a loop, the rest copied
// from that block. Same result as std::fill; a clear writes tens of
// megabytes, and in the instrumented builds (sanitizers, fuzzing) a check per
// entry made every "ucinewgame" and thread-count change cost seconds, where a
// few hundred block copies cost milliseconds. The source block stays in cache.
void fill_entries(HistoryEntry* p, std::size_t n, HistoryEntry value) {
  constexpr std::size_t BLOCK = 16384;
  const std::size_t block = std::min(n, BLOCK);
  std::fill(p, p + block, value);
  for (std::size_t done = block; done < n; done += std::min(block, n - done))
    std::memcpy(p + done, p, std::min(block, n - done) * sizeof(HistoryEntry));
}

template <typename T>
void fill_entries(T& table, HistoryEntry value) {
  fill_entries(reinterpret_cast<HistoryEntry*>(&table), sizeof(T) / sizeof(HistoryEntry), value);
}

}  // namespace

std::size_t NodeSharedHistories::size_factor(std::size_t threads) {
  std::size_t t = 1;
  while (t < threads) t *= 2;
  return t;
}

namespace {
constexpr std::size_t CORRECTION_ROWS_PER_FACTOR = 65536;
constexpr std::size_t PAWN_ROWS_PER_FACTOR = 8192;
}  // namespace

std::uint64_t NodeSharedHistories::bytes_for(std::size_t node_thread_count) {
  const std::uint64_t t = size_factor(node_thread_count);
  return 8 + t * CORRECTION_ROWS_PER_FACTOR * sizeof(CorrectionRow) + sizeof(ContinuationHistory) + 8 +
         t * PAWN_ROWS_PER_FACTOR * sizeof(PieceToHistory);
}

NodeSharedHistories::NodeSharedHistories(std::size_t node_thread_count) {
  const std::size_t t = size_factor(node_thread_count);
  correction_count = t * CORRECTION_ROWS_PER_FACTOR;
  correction = allocate_counted<CorrectionRow>(correction_count);
  continuation = static_cast<ContinuationHistory*>(allocate_block(sizeof(ContinuationHistory)));
  pawn_count = t * PAWN_ROWS_PER_FACTOR;
  pawn = allocate_counted<PieceToHistory>(pawn_count);
  correction_mask = correction_count - 1;
  pawn_mask = pawn_count - 1;
}

NodeSharedHistories::~NodeSharedHistories() {
  free_counted(correction);
  free_block(continuation);
  free_counted(pawn);
}

void WorkerHistories::clear_histories() {
  fill_entries(quiet, -5);
  fill_entries(early_ply, 102);
  fill_entries(capture, -742);
  fill_entries(cont_correction, 5);
  tt_move_history = 0;

  // This worker's slice of the node tables; the last worker takes the rest.
  const std::size_t i = node_thread_index, n = node_thread_count;
  const bool last = i + 1 == n;
  const std::size_t c_begin = i * shared->correction_count / n;
  const std::size_t c_end = last ? shared->correction_count : (i + 1) * shared->correction_count / n;
  fill_entries(reinterpret_cast<HistoryEntry*>(shared->correction + c_begin),
               (c_end - c_begin) * sizeof(CorrectionRow) / sizeof(HistoryEntry), HistoryEntry(-5));
  const std::size_t p_begin = i * shared->pawn_count / n;
  const std::size_t p_end = last ? shared->pawn_count : (i + 1) * shared->pawn_count / n;
  fill_entries(reinterpret_cast<HistoryEntry*>(shared->pawn + p_begin),
               (p_end - p_begin) * sizeof(PieceToHistory) / sizeof(HistoryEntry), HistoryEntry(-1338));

  if (i == 0) fill_entries(*shared->continuation, -586);
}

void WorkerHistories::rescale_at_search_start() {
  // Integer division truncates toward zero, so small values fade out completely: -5 becomes -3,
  // then -2, -1 and 0.
  for (auto& side : quiet)
    for (HistoryEntry& e : side) e = HistoryEntry(e * 729 / 1024);
  fill_entries(early_ply, 102);
}

}  // namespace Tarnwick
