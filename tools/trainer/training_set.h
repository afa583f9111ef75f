// Training positions held in memory as packed boards (packed_position.h),
// loaded from game-record files by several threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/position.h"
#include "trainer/packed_position.h"

namespace Tarnwick::Training {

// A position kept as text for the export check.
struct CheckPosition {
  std::string fen;
  bool chess960;
};

class TrainingSet {
 public:
  // Every `holdout_every`-th game (counted over all files loaded, 0: none)
  // is held out for validation, so the held-out positions are whole games
  // spread evenly over the data.
  explicit TrainingSet(int holdout_every = 0) : holdout_every(holdout_every) {}

  void add(const Position& pos, int score, int result, bool held_out = false);
  // Reads every training position of a game-record file, replaying the games
  // on `threads` threads; returns the number of positions added. At most
  // `limit` positions in all are kept (0: no limit).
  std::uint64_t load(const std::string& path, std::uint64_t limit = 0, int threads = 1);

  // Room for n more positions (virtual memory: pages are only used when
  // written), so that loading never copies the positions.
  void reserve(std::size_t n) { positions.reserve(positions.size() + n); }
  std::size_t size() const { return positions.size(); }
  const PackedPosition& position(std::size_t i) const { return positions[i]; }
  // Indices of the training and of the held-out positions.
  void split(std::vector<std::uint32_t>& training, std::vector<std::uint32_t>& held_out) const;
  // A few positions kept as FEN for the export check (every 64th added, at
  // most 256).
  const std::vector<CheckPosition>& check_positions() const { return checks; }

 private:
  int holdout_every;
  std::uint64_t games = 0;
  std::vector<PackedPosition> positions;
  std::vector<CheckPosition> checks;
};

}  // namespace Tarnwick::Training
