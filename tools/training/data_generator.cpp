/*
 * Plays self-play games on several engines at once, writing them to a data file and keeping a
 * manifest with the seed, the next free game number and the totals. The constructor starts or
 * continues the file; run() then gives each engine a thread that repeatedly claims a number,
 * derives an opening from it, plays and records. The writer, manifest and run counters are shared
 * under one mutex, while the thread that called run() does the reporting, the periodic saves and
 * the stopping.
 */
#include "training/data_generator.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>
#include <stdexcept>
#include <thread>

#include "nnue/network.h"
#include "syzygy/tbprobe.h"
#include "uci/engine_search.h"
#include "training/sha256.h"
#include "uci/engine.h"
#include "velmora_build_commit.h"

namespace Tarnwick::Training {

namespace {

// Game numbers are claimed in the manifest this many at a time before they
// are played: a run killed without warning skips at most this many numbers
// and never repeats one.
constexpr std::uint64_t NUMBERS_CLAIMED_AT_ONCE = 256;
constexpr double MANIFEST_SAVE_SECONDS = 60;

// The steady clock ignores changes to the system time; only differences between two calls have a
// meaning.
double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::uint64_t DataGenerator::fresh_seed() {
  std::random_device device;
  // Below 2^53, so that the number survives any tool that reads it as a double.
  return ((std::uint64_t(device()) << 32) | device()) & ((std::uint64_t(1) << 53) - 1);
}

namespace {

std::string network_sha256(const std::string& network_file) {
  return network_file.empty() ? sha256_hex(Eval::NNUE::embedded_network()) : sha256_hex_of_file(network_file);
}

// What the file holds, counted from the file itself (a manifest may lag
// behind it when the generator was killed).
GameStatistics count_games(const std::string& path) {
  GameStatistics counts;
  GameReader reader(path);
  GameRecord game;
  while (reader.next(game)) counts.add(game);
  return counts;
}

}  // namespace

// Mixes the two numbers with the SplitMix64 steps. For a fixed seed each step is reversible modulo
// 2^64, so two different game numbers never get the same result.
std::uint64_t game_seed(std::uint64_t seed, std::uint64_t game) {
  std::uint64_t z = seed * 0x9E3779B97F4A7C15ULL + game + 1;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// User plus system time of the whole process, summed over its threads, so it can grow faster than
// wall time.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string settings_as_options(const GeneratorSettings& s) {
  const AdjudicationSettings& adj = s.play.adjudication;
  const OpeningSettings& open = s.openings;
  auto option = [](const std::string& name, auto value) { return " --" + name + " " + std::to_string(value); };
  std::string text = "--threads " + std::to_string(s.threads) + option("hash", s.hash_mb);
  // A soft limit of 0 means a single node limit: soft 0 and hard 20000 give "--nodes 20000", while
  // soft 5000 gives both "--soft-nodes 5000" and "--hard-nodes 20000".
  text += s.play.nodes.soft ? option("soft-nodes", s.play.nodes.soft) + option("hard-nodes", s.play.nodes.hard)
                            : option("nodes", s.play.nodes.hard);
  text += " --net " + (s.network_file.empty() ? std::string("built-in") : s.network_file);
  if (!s.syzygy_path.empty()) text += " --syzygy " + s.syzygy_path;
  text += option("opening-plies", open.plies) + option("opening-spread", open.plies_spread) +
          option("chess960", open.chess960_percent) + option("opening-nodes", open.check_nodes) +
          option("opening-max-score", open.max_score);
  text += option("win-score", adj.win_score) + option("win-plies", adj.win_plies) +
          option("draw-score", adj.draw_score) + option("draw-plies", adj.draw_plies) +
          option("draw-min-ply", adj.draw_min_ply) + option("max-plies", adj.max_plies);
  return text;
}

DataGenerator::DataGenerator(const GeneratorSettings& s)
    : settings(s), manifest_file(manifest_path(s.out_file)), cpu_start(process_cpu_seconds()) {
  if (settings.threads < 1) throw std::invalid_argument("at least one thread is needed");

  std::error_code ec;
  // For a missing file file_size() returns the largest possible value and sets ec, so the size
  // test alone would pass; the check of ec after it makes the run start fresh.
  const bool continuing = settings.append && std::filesystem::file_size(settings.out_file, ec) > 0 && !ec;
  if (continuing) {
    std::optional<DataManifest> existing = read_manifest(manifest_file);
    if (!existing)
      throw TrainingDataError("no manifest " + manifest_file + ": without it the game numbers already played are " +
                              "unknown and continuing could repeat games; write to a new file instead");
    if (settings.seed && *settings.seed != existing->seed)
      throw TrainingDataError(settings.out_file + " continues seed " + std::to_string(existing->seed) +
                              "; leave --seed out or use a new file");
    manifest = *existing;
    manifest.totals = count_games(settings.out_file);
  } else {
    manifest.data_file = std::filesystem::path(settings.out_file).filename().string();
    manifest.seed = settings.seed ? *settings.seed : fresh_seed();
  }
  // From here next_game is the next number to hand out, while manifest.next_game is the end of the
  // reserved block and may run ahead of it. first_game_ stays fixed, to count the numbers used by
  // this run.
  first_game_ = next_game = manifest.next_game;

  // The tables are process-wide; every engine's search probes them.
  if (!settings.syzygy_path.empty()) Tablebases::init_tablebases(settings.syzygy_path);
  // A path under which no tables were found leaves max_pieces() at 0 and turns probing off.
  settings.play.adjudication.use_tablebases = !settings.syzygy_path.empty() && Tablebases::max_pieces() > 0;
  for (int i = 0; i < settings.threads; ++i) {
    engines.push_back(std::make_unique<Engine>());
    configure_engine(*engines.back(), settings.hash_mb, settings.network_file);
  }

  // Only once the engines are ready: a network that fails to load leaves the file alone.
  writer = std::make_unique<GameWriter>(settings.out_file, continuing);
  // The entry has to exist before the first save_manifest(), which fills in the last run of the
  // list.
  manifest.runs.push_back({utc_now(), VELMORA_BUILD_COMMIT, network_sha256(settings.network_file),
                           settings_as_options(settings), 0, 0, 0});
  wall_start = wall_seconds();
  std::lock_guard<std::mutex> lock(mutex);
  save_manifest();
}

DataGenerator::~DataGenerator() = default;

// The caller must hold the mutex. The run's processor time is replaced, but the file's total grows
// only by the difference since the last save: saves at 10 and 25 seconds add 10 and then 15.
void DataGenerator::save_manifest() {
  GeneratorRun& run = manifest.runs.back();
  const double cpu = process_cpu_seconds() - cpu_start;
  manifest.cpu_seconds += cpu - run.cpu_seconds;
  run.cpu_seconds = cpu;
  run.games = run_games.games;
  run.positions = run_games.positions;
  write_manifest(manifest_file, manifest);
}

// Counts recorded games only. Games still in progress on other threads when a position target is
// met are played out and recorded too, so the total can end above the target.
bool DataGenerator::target_reached() {
  std::lock_guard<std::mutex> lock(mutex);
  return (settings.target_games && run_games.games >= settings.target_games) ||
         (settings.target_positions && run_games.positions >= settings.target_positions);
}

std::optional<std::uint64_t> DataGenerator::claim_game_number() {
  std::lock_guard<std::mutex> lock(mutex);
  // Limits the numbers handed out, not the games finished; otherwise several threads could each
  // start one more game while the last ones needed are still being played.
  if (settings.target_games && next_game - first_game_ >= settings.target_games) return std::nullopt;
  const std::uint64_t number = next_game++;
  // In a new file whose numbers start at 0, the first claim saves 256 as the next free number, and
  // the following save from here comes when number 256 is claimed. The save precedes the game, so
  // a number in play is already reserved on disk.
  if (number >= manifest.next_game) {
    manifest.next_game = number + NUMBERS_CLAIMED_AT_ONCE;
    save_manifest();
  }
  return number;
}

// One lock covers the write and both counts, so a manifest save cannot fall between them.
void DataGenerator::record(const GameRecord& game) {
  std::lock_guard<std::mutex> lock(mutex);
  writer->write(game);
  run_games.add(game);
  manifest.totals.add(game);
}

void DataGenerator::play_games(Engine& engine, const std::atomic<bool>& stop) {
  try {
    while (!stop.load() && !target_reached()) {
      const std::optional<std::uint64_t> number = claim_game_number();
      if (!number) return;

      clear_for_new_game(engine, settings.hash_mb);
      // The seed depends on the game number and not on the thread, so the opening generator starts
      // the same way whichever engine claims the number.
      OpeningGenerator openings(settings.openings, game_seed(manifest.seed, *number));
      const Opening opening = next_balanced_opening(openings, engine, settings.openings);
      const std::optional<GameRecord> game = play_game(engine, opening, settings.play, stop, nodes);
      if (!game) return;
      record(*game);
    }
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lock(mutex);
    // Only the first failure keeps its message. run() reads the text after joining the threads.
    if (!failed.exchange(true)) failure = e.what();
  }
}

GeneratorProgress DataGenerator::progress() {
  std::lock_guard<std::mutex> lock(mutex);
  return GeneratorProgress{run_games, nodes.load(), wall_seconds() - wall_start, process_cpu_seconds() - cpu_start};
}

GeneratorProgress DataGenerator::run(const std::atomic<bool>& stop,
                                     const std::function<void(const GeneratorProgress&)>& report, int report_ms) {
  // A failing thread stops the others.
  std::atomic<bool> halt{false};
  // Set to the full count before any thread starts, so the loop below cannot see 0 too early.
  std::atomic<int> running{int(engines.size())};

  std::vector<std::thread> threads;
  for (auto& engine : engines)
    threads.emplace_back([&, e = engine.get()] {
      play_games(*e, halt);
      --running;
    });

  double last_report = wall_seconds(), last_save = last_report;
  while (running.load() > 0) {
    // The workers watch halt alone; an outside stop request and a failure in one thread both reach
    // them through it.
    if (stop.load() || failed.load()) halt = true;
    // Sleeping at most 50 ms keeps the reaction to a stop quick even when reports are 10 seconds
    // apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(report_ms, 50)));
    const double now = wall_seconds();
    if (now - last_report >= report_ms / 1000.0) {
      last_report = now;
      if (report) report(progress());
    }
    if (now - last_save >= MANIFEST_SAVE_SECONDS) {
      last_save = now;
      std::lock_guard<std::mutex> lock(mutex);
      save_manifest();
    }
  }
  // Joining comes before the final save: no thread can claim a number any more, so next_game is
  // final. If 300 numbers from 0 were used and 512 reserved, the manifest goes back to 300.
  for (std::thread& t : threads) t.join();

  {
    std::lock_guard<std::mutex> lock(mutex);
    // Numbers reserved in the manifest but not handed to a game are given
    // back. (The numbers of games dropped unfinished stay used.)
    manifest.next_game = next_game;
    save_manifest();
  }
  const GeneratorProgress final_progress = progress();
  if (report) report(final_progress);
  // Thrown only after the final save and report, so the games recorded before the failure remain
  // counted in the manifest.
  if (failed.load()) throw std::runtime_error(failure);
  return final_progress;
}

}  // namespace Tarnwick::Training
