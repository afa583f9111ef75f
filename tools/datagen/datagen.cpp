// Self-play training data: plays games of the engine against itself from
// random openings, one game per thread, and appends them to a training data
// file (layout: tools/training/README.md) with a manifest beside it.
//
//   datagen [--out FILE] [--games N | --positions N] [--nodes N | --soft-nodes N]
//           [--threads N] [--net FILE] [--syzygy DIR] [--seed N] [--append]
//           [--background] [more options: --help]
//   datagen --verify FILE    replays every game and reports what the file holds
//
// Ctrl-C (SIGINT) or SIGTERM ends the run after writing every finished game;
// the games in progress are dropped.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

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
#include "nnue/network.h"
#include "training/data_generator.h"
#include "training/data_manifest.h"
#include "training/game_statistics.h"
#include "training/progress_bar.h"
#include "training/sha256.h"

using namespace Tarnwick;
using namespace Tarnwick::Training;

namespace {

// Set by the signal handler, polled by the generator during run(), and read once more by main for
// the closing summary. Nothing resets it.
std::atomic<bool> stop_requested{false};

// A handler may interrupt any code, so it only stores the flag; writing files or printing here
// would not be async-signal-safe. A second signal changes nothing.
void request_stop(int) { stop_requested.store(true); }

// The defaults and option names in this text are written by hand: a change to the option table or
// to a default in parse_arguments has to be repeated here.
const char* const USAGE = R"(usage: datagen [--out FILE] [options]
       datagen --verify FILE
  --out FILE              training data file to write (must not exist yet; default: a
                          name from the network, node budget and seed in the data folder,
                          $VELMORA_DATA or else $HOME/velmora-data)
  --append                continue FILE if it exists (with its seed and game numbers)
  --games N               stop after N games
  --positions N           stop once N training positions are written
  --threads N             games played at once (default: all processors)
  --nodes N               node budget per move, ending a search anywhere (default 5000)
  --soft-nodes N          ... or: end each search at the first finished iteration after
                          N nodes (at most 10 N)
  --hash MB               hash table per game thread (default 8)
  --net FILE              network file (default: the built-in network)
  --syzygy DIR            tablebase directories, for searches and results
  --seed N                seed of the openings (default: a fresh one, reported)
  --background            lowest scheduling priority (SCHED_IDLE): other work goes first
  --opening-plies N       random plies per opening (default 8)
  --opening-spread N      plus or minus this many plies (default 2)
  --chess960 PERCENT      share of openings from Chess960 starts (default 10)
  --opening-nodes N       node budget of the opening balance check (default 2000)
  --opening-max-score V   drop openings scored beyond +-V (default 500)
  --win-score V           win adjudication: |score| >= V ... (default 2000)
  --win-plies N           ... for N consecutive plies (default 4)
  --draw-score V          draw adjudication: |score| <= V ... (default 20)
  --draw-plies N          ... for N consecutive plies ... (default 12)
  --draw-min-ply N        ... from game ply N on (default 30)
  --max-plies N           draw after N plies from the opening (default 600)
Scores are in the engine's internal units (about 300 per pawn).
)";

// Exit status 2 marks a bad command line, as opposed to 1 for a run or a verification that failed.
[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "datagen: " << message << "\n" << USAGE;
  std::exit(2);
}

// Accepts the text only if the whole of it is one number within min..max; otherwise the program
// ends through usage_error, so callers need no check of their own.
std::int64_t parse_int(const std::string& name, const std::string& text, std::int64_t min, std::int64_t max) {
  std::size_t used = 0;
  std::int64_t value = 0;
  try {
    value = std::stoll(text, &used);
  } catch (const std::exception&) {
    // Text without a number, or one too large for 64 bits, makes stoll throw; zero characters used
    // then fails the length test below.
    used = 0;
  }
  // For "12x" stoll stops after 2 of 3 characters, so the lengths differ. Empty text needs its own
  // test, because there 0 used characters equal a size of 0.
  if (used != text.size() || text.empty() || value < min || value > max)
    usage_error("bad value '" + text + "' for " + name + " (expected " + std::to_string(min) + ".." +
                std::to_string(max) + ")");
  return value;
}

// A variable that is set but empty counts as unset. With neither variable usable, the folder is
// created under the current directory.
std::string data_folder() {
  if (const char* folder = std::getenv("VELMORA_DATA"); folder && *folder) return folder;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/velmora-data";
}

// "net-e21bacd1-n1000-s123.vdata" in the data folder: the network (first
// digits of its SHA-256), the node budget ("soft" for a soft one) and the seed.
std::string default_out_file(const GeneratorSettings& s) {
  const std::string hash = s.network_file.empty() ? sha256_hex(Eval::NNUE::embedded_network())
                                                  : sha256_hex_of_file(s.network_file);
  // A nonzero soft budget selects the soft form. --soft-nodes accepts nothing below 1, so zero can
  // only mean that no soft budget was given.
  const std::string budget = s.play.nodes.soft ? "soft" + std::to_string(s.play.nodes.soft)
                                               : "n" + std::to_string(s.play.nodes.hard);
  const std::string folder = data_folder();
  std::filesystem::create_directories(folder);
  // Dereferences the optional seed, so the caller must have set it first; parse_arguments does so
  // just before the call.
  return folder + "/net-" + hash.substr(0, 8) + "-" + budget + "-s" + std::to_string(*s.seed) + ".vdata";
}

// The priority flag stays outside the generator's settings because main applies it to the process
// before a generator exists.
struct CommandLine {
  GeneratorSettings settings;
  bool background = false;
};

// Fills the settings in three steps: defaults, then the arguments from left to right, then the
// checks that need several options at once. A repeated option overwrites the earlier value, and
// --nodes and --soft-nodes replace each other's budget.
CommandLine parse_arguments(int argc, char* argv[]) {
  CommandLine command;
  GeneratorSettings& s = command.settings;
  // hardware_concurrency() may return 0 when the count is unknown; max() keeps at least one
  // thread.
  s.threads = int(std::max(1u, std::thread::hardware_concurrency()));
  s.openings.chess960_percent = 10;
  // 2^62 still fits a signed 64-bit integer. --soft-nodes stops at 2^58, because its search may
  // run to ten times the budget: 10 * 2^58 is about 2.9e18, below the 9.2e18 limit, while 10 *
  // 2^62 would overflow.
  constexpr std::int64_t BIG = std::int64_t(1) << 62;

  using Setter = std::function<void(const std::string&, const std::string&)>;
  // Makes a setter that writes straight into one settings field. It holds a reference, so the
  // field must outlive the option table, and the cast narrows silently, so the given range must
  // fit the field's type.
  auto integer = [](auto& field, std::int64_t min, std::int64_t max) -> Setter {
    return [&field, min, max](const std::string& name, const std::string& text) {
      field = static_cast<std::remove_reference_t<decltype(field)>>(parse_int(name, text, min, max));
    };
  };
  AdjudicationSettings& adj = s.play.adjudication;
  // Each setter receives the option name as well as the text, so that parse_int can name the
  // option in its error message.
  const std::map<std::string, Setter> options = {
    {"--out", [&](const std::string&, const std::string& v) { s.out_file = v; }},
    {"--net", [&](const std::string&, const std::string& v) { s.network_file = v; }},
    {"--syzygy", [&](const std::string&, const std::string& v) { s.syzygy_path = v; }},
    {"--games", integer(s.target_games, 1, BIG)},
    {"--positions", integer(s.target_positions, 1, BIG)},
    {"--threads", integer(s.threads, 1, 1024)},
    {"--nodes",
     [&](const std::string& n, const std::string& v) { s.play.nodes = NodeBudget::hard_only(parse_int(n, v, 1, BIG)); }},
    {"--soft-nodes",
     [&](const std::string& n, const std::string& v) { s.play.nodes = NodeBudget::soft_only(parse_int(n, v, 1, BIG >> 4)); }},
    {"--hash", integer(s.hash_mb, 1, 65536)},
    {"--seed", [&](const std::string& n, const std::string& v) { s.seed = parse_int(n, v, 0, BIG); }},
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
    // Flags that take no value are handled before the table lookup, since every entry in the table
    // consumes the argument after it.
    if (arg == "--append" || arg == "--background") {
      (arg == "--append" ? s.append : command.background) = true;
      continue;
    }
    auto it = options.find(arg);
    if (it == options.end()) usage_error("unknown argument '" + arg + "'");
    if (i + 1 >= argc) usage_error(arg + " needs a value");
    // The increment skips the value in the loop, so a value is never itself read as an option,
    // even if it begins with dashes.
    it->second(arg, argv[++i]);
  }
  // Checked after the loop because the two options may come in either order. With 2 plies and a
  // spread of 3, an opening could be asked for -1 plies.
  if (s.openings.plies_spread > s.openings.plies) usage_error("--opening-spread exceeds --opening-plies");
  if (s.out_file.empty()) {
    // The default name contains the seed, and a fresh seed would not lead back to the earlier
    // file, so continuing requires an explicit name.
    if (s.append) usage_error("--append needs --out");
    // Fixed before the name is built, so the seed in the file name is the one the games use.
    if (!s.seed) s.seed = DataGenerator::fresh_seed();
    s.out_file = default_out_file(s);
  }
  // Hours of games are not thrown away by a repeated command line.
  std::error_code ec;
  // For a missing file file_size returns the largest unsigned value and sets ec, so the size test
  // alone would pass; !ec must come after the call. An existing empty file is accepted.
  if (!s.append && std::filesystem::file_size(s.out_file, ec) > 0 && !ec)
    usage_error(s.out_file + " exists: continue it with --append, or remove it first");
  return command;
}

// Other work on the machine goes first: SCHED_IDLE runs the generator only
// on otherwise idle processors (threads created later inherit it); where it
// is refused, the weakest nice level is the next best thing.
void lower_priority() {
  // SCHED_IDLE requires a static priority of 0, which the empty braces supply.
  sched_param param{};
  if (sched_setscheduler(0, SCHED_IDLE, &param) != 0) std::cerr << "datagen: SCHED_IDLE refused, using nice 19\n";
  // Set in either case, not just after a refusal.
  setpriority(PRIO_PROCESS, 0, 19);
}

// Fraction of the target done, or -1 without a target.
double fraction_done(const GeneratorSettings& s, const GeneratorProgress& p) {
  // With both targets set, progress is measured in positions.
  if (s.target_positions) return double(p.games.positions) / double(s.target_positions);
  if (s.target_games) return double(p.games.games) / double(s.target_games);
  return -1;
}

// Gives one line for both the bar and the log. Each quotient is guarded, since the first report
// may come with no time elapsed. pos/s uses wall time and pos/cpu-s processor time: 8000 positions
// in 10 s on 8 busy threads are 800 and 100.
std::string progress_figures(const GeneratorSettings& s, const GeneratorProgress& p) {
  const double f = fraction_done(s, p);
  const double rate = p.seconds > 0 ? double(p.games.positions) / p.seconds : 0;
  const double per_cpu = p.cpu_seconds > 0 ? double(p.games.positions) / p.cpu_seconds : 0;
  // Extrapolates from the time spent so far: a quarter done after 60 s leaves 60 * 0.75 / 0.25 =
  // 180 s. Without a target, or before any progress, -1 stands for unknown.
  const double left = f > 0 ? p.seconds * (1 - f) / f : -1;
  const double nps = p.seconds > 0 ? double(p.nodes) / p.seconds : 0;
  return "positions " + format_count(double(p.games.positions)) + "  " + format_count(rate) + " pos/s  " +
         format_count(per_cpu) + " pos/cpu-s  games " + std::to_string(p.games.games) + "  " + format_count(nps) +
         " nodes/s  left " + format_duration(left);
}

// Replays every game of a file (which checks every move) and reports what it holds.
int verify(const std::string& path) {
  try {
    GameReader reader(path);
    GameRecord game;
    GameStatistics counts;
    std::uint64_t replayed = 0;
    while (reader.next(game)) {
      replay_game(game, [&](const TrainingPosition&) { ++replayed; });
      // Settled before the game is added, so the statistics count the game with this ending.
      game.end = recorded_or_replayed_end(game);
      counts.add(game);
    }
    // Two independent counts must agree: positions met in the replay, and positions the statistics
    // took from the records.
    if (replayed != counts.positions) throw TrainingDataError("position count differs from the replay");
    // The manifest is optional; without one the report is given 0 CPU seconds.
    const std::optional<DataManifest> manifest = read_manifest(manifest_path(path));
    std::printf("%s%s\n%s", path.c_str(), reader.truncated() ? " (incomplete last game ignored)" : "",
                counts.report(manifest ? manifest->cpu_seconds : 0).c_str());
    // A differing game count is only reported and leaves the exit status at 0, because the games
    // in the file have already been replayed.
    if (manifest && manifest->totals.games != counts.games)
      std::printf("the manifest counts %llu games (it lags behind when the generator was killed)\n",
                  (unsigned long long)manifest->totals.games);
  } catch (const std::exception& e) {
    std::cerr << "datagen: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Comes before any argument is looked at, since both verifying and generating play through
  // positions.
  init_bitboards();
  Position::init();

  // Recognized only as the first of exactly two arguments. Anywhere else --verify reaches
  // parse_arguments, which rejects it as unknown.
  if (argc == 3 && std::string(argv[1]) == "--verify") return verify(argv[2]);
  const CommandLine command = parse_arguments(argc, argv);
  const GeneratorSettings& settings = command.settings;
  // Must precede the generator, because the policy applies to the calling thread and only threads
  // started afterwards inherit it.
  if (command.background) lower_priority();

  struct sigaction action = {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  // System calls such as file writes that a signal interrupts are restarted where possible instead
  // of failing with EINTR, so finished games can still be written.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  try {
    DataGenerator generator(settings);
    // Seed and first number are asked of the generator, not the settings: the seed may have been
    // left open, and --append takes both from the file. Messages go to stderr.
    std::fprintf(stderr, "datagen: %s, seed %llu, games from number %llu on\n", settings.out_file.c_str(),
                 (unsigned long long)generator.seed(), (unsigned long long)generator.first_game());
    // On a terminal a bar redrawn in place; in a log one line a minute.
    const bool terminal = isatty(STDERR_FILENO);
    ProgressBar bar;
    double next_line = 60;
    const GeneratorProgress done = generator.run(stop_requested, [&](const GeneratorProgress& p) {
      if (terminal)
        bar.show(fraction_done(settings, p), progress_figures(settings, p));
      else if (p.seconds >= next_line) {
        // Advances by a fixed minute instead of from the current time, so late reports do not add
        // up: a line printed at 75 s is followed by one due at 120 s.
        next_line += 60;
        std::fprintf(stderr, "%s  %s\n", format_duration(p.seconds).c_str(), progress_figures(settings, p).c_str());
      }
    });
    if (terminal) bar.finish();
    const double nps = done.seconds > 0 ? double(done.nodes) / done.seconds : 0;
    // The wording follows the stop flag alone. An interrupted run still prints its full report and
    // exits with status 0.
    std::fprintf(stderr, "%s: %s after %s, %.0f nodes/s\n%s", settings.out_file.c_str(),
                 stop_requested.load() ? "interrupted" : "done", format_duration(done.seconds).c_str(), nps,
                 done.games.report(done.cpu_seconds).c_str());
  } catch (const std::exception& e) {
    // The leading newline moves the message off a progress bar that was never finished.
    std::cerr << "\ndatagen: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
