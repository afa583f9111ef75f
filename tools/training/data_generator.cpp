#include "training/data_generator.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "syzygy/tbprobe.h"
#include "training/engine_search.h"
#include "uci/engine.h"

namespace Tarnwick::Training {

std::uint64_t game_seed(std::uint64_t seed, std::uint64_t game) {
  std::uint64_t z = seed * 0x9E3779B97F4A7C15ULL + game + 1;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

DataGenerator::DataGenerator(const GeneratorSettings& s) : settings(s) {
  if (settings.threads < 1) throw std::invalid_argument("at least one thread is needed");
  // The tables are process-wide; every engine's search probes them.
  if (!settings.syzygy_path.empty()) Tablebases::init_tablebases(settings.syzygy_path);
  settings.play.adjudication.use_tablebases = !settings.syzygy_path.empty() && Tablebases::max_pieces() > 0;

  for (int i = 0; i < settings.threads; ++i) {
    engines.push_back(std::make_unique<Engine>());
    configure_engine(*engines.back(), settings.hash_mb, settings.network_file);
  }
  // Only once the engines are ready: a network that fails to load leaves the file alone.
  writer = std::make_unique<GameWriter>(settings.out_file, settings.append);
}

DataGenerator::~DataGenerator() = default;

bool DataGenerator::target_reached() const {
  return (settings.target_games && games.load() >= settings.target_games) ||
         (settings.target_positions && positions.load() >= settings.target_positions);
}

void DataGenerator::play_games(Engine& engine, const std::atomic<bool>& stop) {
  try {
    while (!stop.load() && !target_reached()) {
      const std::uint64_t index = next_game.fetch_add(1);
      if (settings.target_games && index >= settings.target_games) return;

      clear_for_new_game(engine, settings.hash_mb);
      OpeningGenerator openings(settings.openings, game_seed(settings.seed, index));
      const Opening opening = next_balanced_opening(openings, engine, settings.openings);
      const std::optional<GameRecord> game = play_game(engine, opening, settings.play, stop, nodes);
      if (!game) return;

      std::lock_guard<std::mutex> lock(writer_mutex);
      writer->write(*game);
      plies += game->entries.size();
      positions += training_positions(*game);
      ++games;
    }
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lock(writer_mutex);
    if (!failed.exchange(true)) failure = e.what();
  }
}

GeneratorProgress DataGenerator::run(const std::atomic<bool>& stop,
                                     const std::function<void(const GeneratorProgress&)>& report, int report_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  // A failing thread stops the others.
  std::atomic<bool> halt{false};
  std::atomic<int> running{int(engines.size())};

  std::vector<std::thread> threads;
  for (auto& engine : engines)
    threads.emplace_back([&, e = engine.get()] {
      play_games(*e, halt);
      --running;
    });

  auto progress = [&] {
    return GeneratorProgress{games.load(), positions.load(), plies.load(), nodes.load(),
                             std::chrono::duration<double>(Clock::now() - start).count()};
  };
  Clock::time_point last_report = start;
  while (running.load() > 0) {
    if (stop.load() || failed.load()) halt = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(report_ms, 50)));
    if (Clock::now() - last_report >= std::chrono::milliseconds(report_ms)) {
      last_report = Clock::now();
      if (report) report(progress());
    }
  }
  for (std::thread& t : threads) t.join();

  const GeneratorProgress final_progress = progress();
  if (report) report(final_progress);
  if (failed.load()) throw std::runtime_error(failure);
  return final_progress;
}

}  // namespace Tarnwick::Training
