// Self-play data generation on several threads: each thread owns an engine
// (one search thread, its own hash table; the network copy is shared) and
// plays one game at a time; finished games are appended to one file, and the
// file's manifest (data_manifest.h) records where they came from.
//
// Game number i is played from the opening drawn with a seed derived from
// (seed, i) by an engine cleared before the game, so a game does not depend
// on the thread that plays it or on the games before it. A continued file
// keeps its seed and goes on with the numbers after the last one claimed, so
// no game is played twice.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "training/data_manifest.h"
#include "training/game_statistics.h"
#include "uci/openings.h"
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
  // Empty: a continued file keeps its own seed, a new file gets a fresh one.
  std::optional<std::uint64_t> seed;
  std::uint64_t target_games = 0;      // stop after this many games (0: no limit)
  std::uint64_t target_positions = 0;  // stop once this many positions are written (0: no limit)
  OpeningSettings openings;
  SelfPlaySettings play;
};

// Every setting that shapes the games, in command-line form (for manifests).
std::string settings_as_options(const GeneratorSettings& settings);

struct GeneratorProgress {
  GameStatistics games;      // written by this run
  std::uint64_t nodes = 0;   // searched in self-play games (opening checks not counted)
  double seconds = 0;
  double cpu_seconds = 0;    // processor time of the whole process since the generator was built
};

class DataGenerator {
 public:
  // Builds the engines, opens the output file and writes its manifest.
  // Throws TrainingDataError (a continued file without a manifest, or with
  // another seed) or std::invalid_argument.
  explicit DataGenerator(const GeneratorSettings& settings);
  ~DataGenerator();

  // A seed for a new file: drawn from the system's random source.
  static std::uint64_t fresh_seed();

  std::uint64_t seed() const { return manifest.seed; }
  std::uint64_t first_game() const { return first_game_; }

  // Plays games until the target is reached or `stop` is raised (the games in
  // progress are then dropped). `report` is called on the calling thread
  // about every `report_ms` milliseconds and once at the end. The manifest
  // is brought up to date about once a minute and at the end.
  GeneratorProgress run(const std::atomic<bool>& stop, const std::function<void(const GeneratorProgress&)>& report,
                        int report_ms = 250);

 private:
  void play_games(Engine& engine, const std::atomic<bool>& stop);
  std::optional<std::uint64_t> claim_game_number();
  void record(const GameRecord& game);
  void save_manifest();
  bool target_reached();
  GeneratorProgress progress();

  GeneratorSettings settings;
  std::vector<std::unique_ptr<Engine>> engines;
  std::unique_ptr<GameWriter> writer;
  std::string manifest_file;
  std::uint64_t first_game_ = 0;
  double cpu_start = 0;
  double wall_start = 0;

  std::mutex mutex;  // guards everything below
  DataManifest manifest;  // its last run is this one
  GameStatistics run_games;
  std::uint64_t next_game = 0;
  std::atomic<std::uint64_t> nodes{0};
  std::atomic<bool> failed{false};
  std::string failure;
};

// Seed of game number `game`: a well-mixed function of both numbers.
std::uint64_t game_seed(std::uint64_t seed, std::uint64_t game);

// Processor time used by all threads of the process so far, in seconds.
double process_cpu_seconds();

}  // namespace Tarnwick::Training
