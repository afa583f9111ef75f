// Per-ply accumulations of the feature transformer, brought up to date
// lazily by incremental updates, and the per-worker cache of piece-square sums
// that bounds the cost of rebuilding one.
#pragma once

#include <cstdint>
#include <memory>

#include "core/position.h"
#include "nnue/architecture.h"
#include "nnue/network.h"

namespace Tarnwick::Eval::NNUE {

struct alignas(64) AccumulatorEntry {
  // Neurons in the arrangement of accumulator_position (weight_layout.h).
  alignas(64) std::int16_t accumulation[COLOR_NB][ACCUMULATOR_SIZE];
  bool computed[COLOR_NB];
  BoardChange change;  // what the move leading to this entry changed
  std::uint8_t variant_before[COLOR_NB];
};

// One entry per ply from the root of the current search.
class AccumulatorStack {
 public:
  static constexpr int CAPACITY = PLY_MAX + 1;

  AccumulatorStack();

  // Start of a search: one entry, nothing computed, no change.
  void reset();
  // Before a move is made: opens the entry for the new position and returns
  // its change record for do_move to fill.
  BoardChange& push(const Position& pos_before);
  // After the move is taken back.
  void pop() { --count; }

  int size() const { return count; }
  AccumulatorEntry& entry(int i) { return entries[i]; }
  const AccumulatorEntry& entry(int i) const { return entries[i]; }
  AccumulatorEntry& top() { return entries[count - 1]; }
  const AccumulatorEntry& top() const { return entries[count - 1]; }

 private:
  std::unique_ptr<AccumulatorEntry[]> entries;
  int count = 1;
};

struct alignas(64) CacheEntry {
  alignas(64) std::int16_t accumulation[ACCUMULATOR_SIZE];  // biases + piece-square rows of the snapshot
  Piece board[SQUARE_NB];
};

// Indexed by [variant][king square][perspective].
class RefreshCache {
 public:
  RefreshCache();
  // Every entry becomes the biases with an empty snapshot.
  void reset(const Network& network);
  CacheEntry& at(int variant, Square king_sq, Color perspective) { return entries[variant][king_sq][perspective]; }

 private:
  struct Table {
    CacheEntry e[PSQ_VARIANTS][SQUARE_NB][COLOR_NB];
  };
  std::unique_ptr<Table> table;
  CacheEntry (*entries)[SQUARE_NB][COLOR_NB];
};

// Makes both accumulations of the stack's top entry up to date.
void update_accumulators(const Position& pos, const Network& network, AccumulatorStack& stack,
                         RefreshCache& cache);

// Starts loading the rows that the update of the top entry (just filled by
// do_move) will add: those of new features are seldom in the caches, and
// while the search probes the table for the new position they arrive.
// Removed rows were added not long ago and are left to the update.
void prefetch_added_rows(const Position& pos, const Network& network, const AccumulatorStack& stack);

// From-scratch accumulation of one perspective (no cache), the reference the
// incremental paths must agree with.
void compute_accumulation(const Position& pos, const Network& network, Color perspective,
                          std::int16_t* out);

}  // namespace Tarnwick::Eval::NNUE
