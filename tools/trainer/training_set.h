// Training positions held in memory as what the trainer needs of them: the
// active transformer rows of both perspectives (side to move first), the
// layer stack, the search score, the game result and the factor by which the
// engine's evaluation scales the network score.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/position.h"

namespace Tarnwick::Training {

// A position kept as text for the export check.
struct CheckPosition {
  std::string fen;
  bool chess960;
};

struct Sample {
  std::uint64_t offset;    // first row in TrainingSet::rows
  std::uint16_t count[2];  // rows of the side to move, then of the other side
  std::uint8_t bucket;
  std::int8_t result;      // side to move's view: +1, 0, -1
  std::int16_t score;      // search score, side to move's view, internal units
  float eval_gain;         // evaluation / network score, see eval_gain()
};

// Active transformer rows (FloatNetwork numbering, factoriser rows not
// included) of one perspective, from the engine's own feature functions.
void active_rows(const Position& pos, Color perspective, std::vector<std::uint32_t>& out);

// The engine's evaluation multiplies the network score by
// (1 + material / 90649) and damps it by the fifty-move counter; the search
// scores in the data are on that scale, so the trainer compares them with the
// network output times this factor (the small material-imbalance term of the
// evaluation is left out).
float eval_gain(const Position& pos);

class TrainingSet {
 public:
  void add(const Position& pos, int score, int result);
  // Reads every training position of a game-record file; returns the number
  // of positions added. At most `limit` positions in all are kept (0: no limit).
  std::uint64_t load(const std::string& path, std::uint64_t limit = 0);

  std::size_t size() const { return samples.size(); }
  const Sample& sample(std::size_t i) const { return samples[i]; }
  const std::uint32_t* rows_of(const Sample& s, int side) const {
    return &rows[s.offset + (side ? s.count[0] : 0)];
  }
  // A few positions kept as FEN for the export check (every 64th added, at
  // most 256).
  const std::vector<CheckPosition>& check_positions() const { return checks; }

 private:
  std::vector<Sample> samples;
  std::vector<std::uint32_t> rows;
  std::vector<std::uint32_t> scratch;
  std::vector<CheckPosition> checks;
};

}  // namespace Tarnwick::Training
