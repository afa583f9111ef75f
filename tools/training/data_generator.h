// Self-play data generation on several threads: each thread owns an engine
// (one search thread, its own hash table; the network copy is shared) and
// plays one game at a time; finished games are appended to one file.
//
// Game number i is played from the opening drawn with a seed derived from
// (seed, i) by an engine cleared before the game, so a game does not depend
// on the thread that plays it or on the games before it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "training/openings.h"
#include "training/self_play.h"

namespace Tarnwick {
class Engine;
}

namespace Tarnwick::Training {

struct GeneratorSettings {
  std::string out_file;
  bool append = false;          // continue an existing file
  int threads = 1;              // games played at the same time
  int hash_mb = 8;              // hash table of each engine
  std::string network_file;     // empty: the built-in network
  std::string syzygy_path;      // empty: no tablebases
  std::uint64_t seed = 1;
  std::uint64_t target_games = 0;      // stop after this many games (0: no limit)
  std::uint64_t target_positions = 0;  // stop once this many positions are written (0: no limit)
  OpeningSettings openings;
  SelfPlaySettings play;
};

struct GeneratorProgress {
  std::uint64_t games = 0;
  std::uint64_t positions = 0;  // training positions written
  std::uint64_t plies = 0;      // moves written, training positions or not
  std::uint64_t nodes = 0;      // searched in self-play games (opening checks not counted)
  double seconds = 0;
};

class DataGenerator {
 public:
  // Builds the engines and opens the output file (throws TrainingDataError).
  explicit DataGenerator(const GeneratorSettings& settings);
  ~DataGenerator();

  // Plays games until the target is reached or `stop` is raised (the games in
  // progress are then dropped). `report` is called on the calling thread
  // about every `report_ms` milliseconds and once at the end.
  GeneratorProgress run(const std::atomic<bool>& stop, const std::function<void(const GeneratorProgress&)>& report,
                        int report_ms = 250);

 private:
  void play_games(Engine& engine, const std::atomic<bool>& stop);
  bool target_reached() const;

  GeneratorSettings settings;
  std::vector<std::unique_ptr<Engine>> engines;
  std::unique_ptr<GameWriter> writer;
  std::mutex writer_mutex;  // also guards `failure`
  std::atomic<std::uint64_t> next_game{0};
  std::atomic<std::uint64_t> games{0}, positions{0}, plies{0}, nodes{0};
  std::atomic<bool> failed{false};
  std::string failure;
};

// Seed of game number `game`: a well-mixed function of both numbers.
std::uint64_t game_seed(std::uint64_t seed, std::uint64_t game);

}  // namespace Tarnwick::Training
