// Training data on disk: self-play games stored as a start position and the
// moves played, with one search score per position (4 bytes per position).
// The writer appends whole games; the reader replays them with the engine's
// own Position and hands out the training positions. Layout: README.md.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/position.h"
#include "core/types.h"
#include "training/game_end.h"

namespace Tarnwick::Training {

constexpr char FILE_MAGIC[4] = {'V', 'M', 'T', 'D'};
constexpr std::uint32_t FORMAT_VERSION = 1;
constexpr std::size_t FILE_HEADER_SIZE = 8;

// Score entry of a position that is not a training position.
constexpr std::int16_t SCORE_SKIP = 32767;
// Recorded scores are clamped to +-SCORE_LIMIT.
constexpr std::int16_t SCORE_LIMIT = 32000;

constexpr std::int16_t clamp_score(Value v) {
  return std::int16_t(v < -SCORE_LIMIT ? -SCORE_LIMIT : v > SCORE_LIMIT ? SCORE_LIMIT : v);
}

// Damaged data: a wrong header, a start position that does not parse, an
// illegal move. An incomplete last game is not an error.
class TrainingDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct GameRecord {
  struct Entry {
    Move move;           // the move played from the position
    std::int16_t score;  // search score of the position, side to move's view, or SCORE_SKIP
  };

  std::string start_fen;
  bool chess960 = false;
  int result = 0;  // White's view: +1 White won, 0 draw, -1 Black won
  GameEnd end = GameEnd::Unrecorded;
  std::vector<Entry> entries;
};

// One training position handed out by the reader. `pos` is valid only during
// the callback.
struct TrainingPosition {
  const Position& pos;
  std::int16_t score;  // side to move's view
  int result;          // side to move's view: +1 win, 0 draw, -1 loss
  int ply;             // game ply of pos
  Move move;           // the move that was played from pos
};

// The bytes of one game block. Throws TrainingDataError when the game cannot
// be represented (FEN longer than 255 bytes, more than 65535 moves).
std::string encode_game(const GameRecord& game);

// Appends games to a file, each with a single write, so that a reader never
// sees a half-written game unless the process dies during that write.
class GameWriter {
 public:
  // Creates (or truncates) the file and writes the header. With `append` an
  // existing, non-empty file is continued instead: its header is checked and
  // an incomplete last game is cut off first. Throws TrainingDataError.
  explicit GameWriter(const std::string& path, bool append = false);
  ~GameWriter();
  GameWriter(const GameWriter&) = delete;
  GameWriter& operator=(const GameWriter&) = delete;

  // Throws TrainingDataError when the write fails.
  void write(const GameRecord& game);

 private:
  void write_all(const std::string& bytes);

  std::string path;
  int fd = -1;
};

// Reads game blocks one after the other.
class GameReader {
 public:
  // Throws TrainingDataError when the file cannot be opened or has a wrong header.
  explicit GameReader(const std::string& path);
  ~GameReader();
  GameReader(const GameReader&) = delete;
  GameReader& operator=(const GameReader&) = delete;

  // The next complete game; false at the end of the file or at an
  // incomplete last block (then truncated() is true).
  bool next(GameRecord& game);
  bool truncated() const { return truncated_; }
  // Offset just past the last complete game read so far.
  std::uint64_t valid_length() const { return valid_length_; }

 private:
  bool read_bytes(void* out, std::size_t n);

  std::FILE* file = nullptr;
  bool truncated_ = false;
  std::uint64_t valid_length_ = FILE_HEADER_SIZE;
};

// Replays the game and calls `visit` for every position that has a score.
// Throws TrainingDataError on a bad start position or an illegal move.
void replay_game(const GameRecord& game, const std::function<void(const TrainingPosition&)>& visit);

// Every training position of every complete game in the file, in order.
// Returns the number of games read.
std::uint64_t for_each_training_position(const std::string& path,
                                         const std::function<void(const TrainingPosition&)>& visit);

}  // namespace Tarnwick::Training
