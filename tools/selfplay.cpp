// Plays the engine against itself over UCI, as a GUI would, and checks every
// move: legal, in time, and that the engine answers "stop", "ponderhit",
// "isready" and "quit". Positions and move legality come from the engine's
// own board model.
//
//   selfplay --engine build/velmora --games 20 --tc 1+0.01 --threads 2 [--ponder]
//            [--option SyzygyPath=DIR]
//
// Exit status 0 when every game ended regularly (mate, draw or adjudication)
// with no illegal move, time loss, crash or hang.
#include <signal.h>

#include <cmath>
#include <iomanip>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "core/bitboard.h"
#include "core/position.h"
#include "uci_match/game.h"

using namespace Tarnwick;
using namespace Tarnwick::UciMatch;

namespace {

struct Settings {
  std::string engine = "build/velmora";
  int games = 10;
  double base_s = 1.0, inc_s = 0.01;
  int threads = 1;
  int hash = 16;
  bool ponder = false;
  int random_plies = 4;
  unsigned seed = 1;
  int max_plies = 300;
  std::vector<std::pair<std::string, std::string>> extra_options;  // sent after the others
};

struct Tally {
  int white_wins = 0, black_wins = 0, draws = 0;
  int illegal = 0, time_losses = 0, crashes = 0, hangs = 0, games = 0, moves = 0;
  std::int64_t max_overrun_ms = 0;  // worst move time beyond the clock left
  std::int64_t min_clock_left_ms = 1 << 30;
  ReplyTime slowest_reply;  // the largest share of its clock one reply used
};

// Adds one game; false when the run must stop (an engine died or hung).
bool count_game(const GameRecord& r, Tally& tally, int game_no) {
  if (!r.detail.empty()) std::cerr << "game " << game_no << ": " << r.detail << "\n";
  tally.illegal += r.illegal_ponder_moves + (r.fault == Fault::ILLEGAL_MOVE);
  tally.time_losses += r.fault == Fault::TIME_LOSS;
  tally.crashes += r.fault == Fault::CRASH;
  tally.hangs += r.fault == Fault::HANG;
  tally.max_overrun_ms = std::max(tally.max_overrun_ms, r.max_overrun_ms);
  tally.min_clock_left_ms = std::min(tally.min_clock_left_ms, r.min_clock_left_ms);
  if (r.slowest_reply.larger_share_than(tally.slowest_reply)) tally.slowest_reply = r.slowest_reply;
  tally.moves += int(r.moves.size());
  if (r.fault == Fault::CRASH || r.fault == Fault::HANG || !r.result) return false;
  tally.games++;
  if (*r.result == Outcome::WHITE_WINS) tally.white_wins++;
  else if (*r.result == Outcome::BLACK_WINS) tally.black_wins++;
  else tally.draws++;
  std::cout << "game " << game_no << ": " << result_text(*r.result) << " (" << r.reason << ", " << r.moves.size()
            << " plies)\n"
            << std::flush;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--engine") s.engine = next();
    else if (a == "--games") s.games = std::stoi(next());
    else if (a == "--threads") s.threads = std::stoi(next());
    else if (a == "--hash") s.hash = std::stoi(next());
    else if (a == "--seed") s.seed = unsigned(std::stoul(next()));
    else if (a == "--ponder") s.ponder = true;
    else if (a == "--max-plies") s.max_plies = std::stoi(next());
    else if (a == "--option") {
      const std::string o = next();
      const auto eq = o.find('=');
      if (eq == std::string::npos) {
        std::cerr << "--option needs NAME=VALUE\n";
        return 2;
      }
      s.extra_options.emplace_back(o.substr(0, eq), o.substr(eq + 1));
    }
    else if (a == "--tc") {
      std::string tc = next();
      auto plus = tc.find('+');
      s.base_s = std::stod(tc.substr(0, plus));
      s.inc_s = plus == std::string::npos ? 0 : std::stod(tc.substr(plus + 1));
    } else {
      std::cerr << "usage: selfplay --engine PATH [--games N] [--tc BASE+INC] [--threads N] [--hash MB] "
                   "[--ponder] [--seed N] [--max-plies N] [--option NAME=VALUE]...\n";
      return 2;
    }
  }

  signal(SIGPIPE, SIG_IGN);
  init_bitboards();
  Position::init();

  UciProcess a(s.engine, "engine A"), b(s.engine, "engine B");
  std::vector<std::pair<std::string, std::string>> options = {
      {"Threads", std::to_string(s.threads)}, {"Hash", std::to_string(s.hash)}, {"Ponder", s.ponder ? "true" : "false"}};
  options.insert(options.end(), s.extra_options.begin(), s.extra_options.end());
  if (!start_uci(a, options) || !start_uci(b, options)) {
    std::cerr << "an engine did not start\n";
    return 1;
  }
  // Private memory (RssAnon) shows a leak; the network's shared pages count
  // in the resident size only once touched.
  auto private_kib = [](const UciProcess& e) { return e.resident_kib("RssAnon"); };
  const std::int64_t resident_at_start[2] = {private_kib(a), private_kib(b)};

  GameSettings game;
  game.tc = TimeControl{std::llround(s.base_s * 1000), std::llround(s.inc_s * 1000)};
  game.ponder = s.ponder;
  game.adjudication.max_plies = s.max_plies;
  game.hang_timeout_ms = 5000;

  OpeningSettings random_openings;
  random_openings.plies = s.random_plies;
  random_openings.plies_spread = 0;
  OpeningGenerator openings(random_openings, s.seed);

  Tally tally;
  // After the first game every page the engines use in play has been touched;
  // growth from there on would be a leak.
  std::int64_t resident_after_first_game[2] = {-1, -1};
  for (int g = 1; g <= s.games; ++g) {
    // Alternate colours.
    UciProcess* const engines[COLOR_NB] = {g % 2 ? &a : &b, g % 2 ? &b : &a};
    if (!count_game(play_game(engines, openings.next(), game), tally, g)) break;
    if (g == 1) resident_after_first_game[0] = private_kib(a), resident_after_first_game[1] = private_kib(b);
  }

  const std::int64_t resident_at_end[2] = {private_kib(a), private_kib(b)};
  const std::int64_t total_at_end[2] = {a.resident_kib(), b.resident_kib()};
  // Both engines must leave cleanly on "quit".
  int exit_codes[2];
  int i = 0;
  for (UciProcess* e : {&a, &b}) {
    e->send("quit");
    exit_codes[i++] = e->wait_exit(10000);
  }

  std::cout << "games " << tally.games << "/" << s.games << "  white " << tally.white_wins << "  black "
            << tally.black_wins << "  draws " << tally.draws << "  moves " << tally.moves << "\n"
            << "illegal " << tally.illegal << "  time losses " << tally.time_losses << "  crashes " << tally.crashes
            << "  hangs " << tally.hangs << "  least clock left " << tally.min_clock_left_ms << " ms"
            << "  quit exit codes " << exit_codes[0] << " " << exit_codes[1] << "\n"
            << "slowest reply " << tally.slowest_reply.used_ms << " ms of " << tally.slowest_reply.clock_ms
            << " ms on the clock (" << std::fixed << std::setprecision(1)
            << 100.0 * double(tally.slowest_reply.used_ms) / double(tally.slowest_reply.clock_ms)
            << "%)\nprivate resident KiB at start / after game 1 / at the end: A " << resident_at_start[0] << " / "
            << resident_after_first_game[0] << " / " << resident_at_end[0] << "  B " << resident_at_start[1] << " / "
            << resident_after_first_game[1] << " / " << resident_at_end[1] << "  (all resident KiB at the end: A "
            << total_at_end[0] << "  B " << total_at_end[1] << ")\n";

  const bool ok = tally.games == s.games && tally.illegal == 0 && tally.time_losses == 0 && tally.crashes == 0 &&
                  tally.hangs == 0 && exit_codes[0] == 0 && exit_codes[1] == 0;
  return ok ? 0 : 1;
}
