// The manifest of a training data file: a small text file beside it
// ("x.vdata" -> "x.manifest.txt") that says where the data came from (engine
// commit, network, generator options of every run that wrote to it), what it
// holds (games, positions, results, endings), what it cost (processor
// seconds) and how to continue it without repeating a game (seed and the
// next unused game number).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "training/game_statistics.h"

namespace Tarnwick::Training {

// One generator run that wrote to the file.
struct GeneratorRun {
  std::string started;         // UTC, e.g. 2026-12-14T07:04:10Z
  std::string engine_commit;   // the commit the generator was built from
  std::string network_sha256;  // of the network file the games were played with
  std::string options;         // every generator setting, in command-line form
  std::uint64_t games = 0;
  std::uint64_t positions = 0;
  double cpu_seconds = 0;

  friend bool operator==(const GeneratorRun&, const GeneratorRun&) = default;
};

struct DataManifest {
  std::string data_file;  // name of the data file, in the manifest's folder
  std::uint64_t seed = 0;
  // Games are numbered from 0; no game numbered at or above this one has
  // been played, so a continuation starts here.
  std::uint64_t next_game = 0;
  GameStatistics totals;  // the whole file
  double cpu_seconds = 0;  // all runs together
  std::vector<GeneratorRun> runs;

  std::string text() const;
  // Throws TrainingDataError on a line it does not understand.
  static DataManifest parse(const std::string& text);

  friend bool operator==(const DataManifest&, const DataManifest&) = default;
};

// The current time as a run's start is recorded, e.g. 2026-12-14T07:04:10Z.
std::string utc_now();

// "dir/x.vdata" -> "dir/x.manifest.txt".
std::string manifest_path(const std::string& data_path);

// Nothing when the file does not exist; throws TrainingDataError when it
// cannot be read or parsed.
std::optional<DataManifest> read_manifest(const std::string& path);

// Replaces the file in one step (a new file renamed over the old one), so a
// reader never sees half a manifest. Throws TrainingDataError.
void write_manifest(const std::string& path, const DataManifest& manifest);

}  // namespace Tarnwick::Training
