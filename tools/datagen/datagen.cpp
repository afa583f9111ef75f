// Self-play training data: plays games of the engine against itself from
// random openings, one game per thread, and appends them to a training data
// file (layout: tools/training/README.md).
//
//   datagen --out FILE [--games N | --positions N] [--nodes 5000] [--threads N]
//           [--net FILE] [--syzygy DIR] [--seed N] [--append] [more options: --help]
//   datagen --verify FILE    replays every game and counts games and positions
//
// Ctrl-C (SIGINT) or SIGTERM ends the run after writing every finished game;
// the games in progress are dropped.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "core/bitboard.h"
#include "core/position.h"
#include "training/data_generator.h"
#include "training/progress_bar.h"

using namespace Tarnwick;
using namespace Tarnwick::Training;

namespace {

std::atomic<bool> stop_requested{false};

void request_stop(int) { stop_requested.store(true); }

const char* const USAGE = R"(usage: datagen --out FILE [options]
       datagen --verify FILE
  --out FILE              training data file to write (must not exist yet)
  --append                continue FILE if it exists
  --games N               stop after N games
  --positions N           stop once N training positions are written
  --threads N             games played at once (default: all processors)
  --nodes N               node budget per move (default 5000)
  --hash MB               hash table per game thread (default 8)
  --net FILE              network file (default: the built-in network)
  --syzygy DIR            tablebase directories, for searches and results
  --seed N                seed of the openings (default 1)
  --opening-plies N       random plies per opening (default 8)
  --opening-spread N      plus or minus this many plies (default 2)
  --chess960 PERCENT      share of openings from Chess960 starts (default 10)
  --opening-nodes N       node budget of the opening balance check (default 2000)
  --opening-max-score V   drop openings scored beyond +-V (default 500)
  --win-score V           win adjudication: |score| >= V ... (default 2000)
  --win-plies N           ... for N consecutive plies (default 6)
  --draw-score V          draw adjudication: |score| <= V ... (default 10)
  --draw-plies N          ... for N consecutive plies ... (default 10)
  --draw-min-ply N        ... from game ply N on (default 80)
  --max-plies N           draw after N plies from the opening (default 600)
Scores are in the engine's internal units (about 300 per pawn).
)";

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "datagen: " << message << "\n" << USAGE;
  std::exit(2);
}

std::int64_t parse_int(const std::string& name, const std::string& text, std::int64_t min, std::int64_t max) {
  std::size_t used = 0;
  std::int64_t value = 0;
  try {
    value = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || text.empty() || value < min || value > max)
    usage_error("bad value '" + text + "' for " + name + " (expected " + std::to_string(min) + ".." +
                std::to_string(max) + ")");
  return value;
}

GeneratorSettings parse_arguments(int argc, char* argv[]) {
  GeneratorSettings s;
  s.threads = int(std::max(1u, std::thread::hardware_concurrency()));
  s.openings.chess960_percent = 10;
  constexpr std::int64_t BIG = std::int64_t(1) << 62;

  using Setter = std::function<void(const std::string&, const std::string&)>;
  auto integer = [](auto& field, std::int64_t min, std::int64_t max) -> Setter {
    return [&field, min, max](const std::string& name, const std::string& text) {
      field = static_cast<std::remove_reference_t<decltype(field)>>(parse_int(name, text, min, max));
    };
  };
  AdjudicationSettings& adj = s.play.adjudication;
  const std::map<std::string, Setter> options = {
    {"--out", [&](const std::string&, const std::string& v) { s.out_file = v; }},
    {"--net", [&](const std::string&, const std::string& v) { s.network_file = v; }},
    {"--syzygy", [&](const std::string&, const std::string& v) { s.syzygy_path = v; }},
    {"--games", integer(s.target_games, 1, BIG)},
    {"--positions", integer(s.target_positions, 1, BIG)},
    {"--threads", integer(s.threads, 1, 1024)},
    {"--nodes", integer(s.play.nodes, 1, BIG)},
    {"--hash", integer(s.hash_mb, 1, 65536)},
    {"--seed", integer(s.seed, 0, BIG)},
    {"--opening-plies", integer(s.openings.plies, 0, 100)},
    {"--opening-spread", integer(s.openings.plies_spread, 0, 100)},
    {"--chess960", integer(s.openings.chess960_percent, 0, 100)},
    {"--opening-nodes", integer(s.openings.check_nodes, 1, BIG)},
    {"--opening-max-score", integer(s.openings.max_score, 0, SCORE_INFINITE)},
    {"--win-score", integer(adj.win_score, 1, SCORE_INFINITE)},
    {"--win-plies", integer(adj.win_plies, 1, 10000)},
    {"--draw-score", integer(adj.draw_score, 0, SCORE_INFINITE)},
    {"--draw-plies", integer(adj.draw_plies, 1, 10000)},
    {"--draw-min-ply", integer(adj.draw_min_ply, 0, 100000)},
    {"--max-plies", integer(adj.max_plies, 1, 60000)},
  };

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << USAGE;
      std::exit(0);
    }
    if (arg == "--append") {
      s.append = true;
      continue;
    }
    auto it = options.find(arg);
    if (it == options.end()) usage_error("unknown argument '" + arg + "'");
    if (i + 1 >= argc) usage_error(arg + " needs a value");
    it->second(arg, argv[++i]);
  }
  if (s.out_file.empty()) usage_error("--out is required");
  // Hours of games are not thrown away by a repeated command line.
  std::error_code ec;
  if (!s.append && std::filesystem::file_size(s.out_file, ec) > 0 && !ec)
    usage_error(s.out_file + " exists: continue it with --append, or remove it first");
  if (s.openings.plies_spread > s.openings.plies) usage_error("--opening-spread exceeds --opening-plies");
  return s;
}

// Processor time used by all threads of the process so far, in seconds.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Fraction of the target done, or -1 without a target.
double fraction_done(const GeneratorSettings& s, const GeneratorProgress& p) {
  if (s.target_positions) return double(p.positions) / double(s.target_positions);
  if (s.target_games) return double(p.games) / double(s.target_games);
  return -1;
}

// Replays every game of a file (which checks every move) and prints what it holds.
int verify(const std::string& path) {
  try {
    GameReader reader(path);
    GameRecord game;
    std::uint64_t games = 0, moves = 0, positions = 0, wins[3] = {};
    while (reader.next(game)) {
      replay_game(game, [&](const TrainingPosition&) { ++positions; });
      ++games;
      moves += game.entries.size();
      ++wins[game.result + 1];
    }
    std::printf("%s: %llu games (White wins %llu, draws %llu, Black wins %llu), %llu moves, %llu positions%s\n",
                path.c_str(), (unsigned long long)games, (unsigned long long)wins[2], (unsigned long long)wins[1],
                (unsigned long long)wins[0], (unsigned long long)moves, (unsigned long long)positions,
                reader.truncated() ? ", incomplete last game ignored" : "");
  } catch (const std::exception& e) {
    std::cerr << "datagen: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  init_bitboards();
  Position::init();

  if (argc == 3 && std::string(argv[1]) == "--verify") return verify(argv[2]);
  const GeneratorSettings settings = parse_arguments(argc, argv);

  struct sigaction action = {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  try {
    DataGenerator generator(settings);
    ProgressBar bar;
    const double cpu_start = cpu_seconds();
    const GeneratorProgress done = generator.run(stop_requested, [&](const GeneratorProgress& p) {
      const double f = fraction_done(settings, p);
      const double rate = p.seconds > 0 ? double(p.positions) / p.seconds : 0;
      const double left = f > 0 ? p.seconds * (1 - f) / f : -1;
      const double nps = p.seconds > 0 ? double(p.nodes) / p.seconds : 0;
      bar.show(f, "positions " + format_count(double(p.positions)) + "  " + format_count(rate) + " pos/s  games " +
                    std::to_string(p.games) + "  " + format_count(nps) + " nodes/s  left " + format_duration(left));
    });
    bar.finish();
    // Processor time shows the speed on an otherwise idle machine when others share it.
    const double seconds = std::max(done.seconds, 1e-3);
    const double cpu = std::max(cpu_seconds() - cpu_start, 1e-3);
    std::fprintf(stderr,
                 "%s: %llu games, %llu positions (%llu moves) in %s, %.0f positions/s, %.0f nodes/s, "
                 "%.0f positions per processor-second%s\n",
                 settings.out_file.c_str(), (unsigned long long)done.games, (unsigned long long)done.positions,
                 (unsigned long long)done.plies, format_duration(done.seconds).c_str(),
                 double(done.positions) / seconds, double(done.nodes) / seconds, double(done.positions) / cpu,
                 stop_requested.load() ? " (interrupted)" : "");
  } catch (const std::exception& e) {
    std::cerr << "\ndatagen: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
