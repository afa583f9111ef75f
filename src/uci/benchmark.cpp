/*
 * Builds the command lists for two measuring runs and formats their totals; no search happens
 * here. Arguments come from a stream, missing ones take defaults, and the result is plain command
 * lines in which each position precedes the search line that uses it. The caller executes those
 * lines strictly in order, gathers nodes and times, and passes them back to the report functions.
 * These only turn numbers into text, and both divide by the elapsed time, so it must not be zero.
 */
#include "uci/benchmark.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "uci/options.h"
#include "uci/speedtest_games.h"

namespace Tarnwick {

namespace {

// 49 standard and 2 Chess960 positions; "setoption" entries run as commands.
const std::vector<std::string> BENCH_POSITIONS = {
    "setoption name UCI_Chess960 value false",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11",
    "4rrk1/pp1n3p/3q2pQ/2p1pb2/2PP4/2P3N1/P2B2PP/4RRK1 b - - 7 19",
    "rq3rk1/ppp2ppp/1bnpb3/3N2B1/3NP3/7P/PPPQ1PP1/2KR3R w - - 7 14 moves d4e6",
    "r1bq1r1k/1pp1n1pp/1p1p4/4p2Q/4Pp2/1BNP4/PPP2PPP/3R1RK1 w - - 2 14 moves g2g4",
    "r3r1k1/2p2ppp/p1p1bn2/8/1q2P3/2NPQN2/PPP3PP/R4RK1 b - - 2 15",
    "r1bbk1nr/pp3p1p/2n5/1N4p1/2Np1B2/8/PPP2PPP/2KR1B1R w kq - 0 13",
    "r1bq1rk1/ppp1nppp/4n3/3p3Q/3P4/1BP1B3/PP1N2PP/R4RK1 w - - 1 16",
    "4r1k1/r1q2ppp/ppp2n2/4P3/5Rb1/1N1BQ3/PPP3PP/R5K1 w - - 1 17",
    "2rqkb1r/ppp2p2/2npb1p1/1N1Nn2p/2P1PP2/8/PP2B1PP/R1BQK2R b KQ - 0 11",
    "r1bq1r1k/b1p1npp1/p2p3p/1p6/3PP3/1B2NN2/PP3PPP/R2Q1RK1 w - - 1 16",
    "3r1rk1/p5pp/bpp1pp2/8/q1PP1P2/b3P3/P2NQRPP/1R2B1K1 b - - 6 22",
    "r1q2rk1/2p1bppp/2Pp4/p6b/Q1PNp3/4B3/PP1R1PPP/2K4R w - - 2 18",
    "4k2r/1pb2ppp/1p2p3/1R1p4/3P4/2r1PN2/P4PPP/1R4K1 b - - 3 22",
    "3q2k1/pb3p1p/4pbp1/2r5/PpN2N2/1P2P2P/5PP1/Q2R2K1 b - - 4 26",
    "6k1/6p1/6Pp/ppp5/3pn2P/1P3K2/1PP2P2/3N4 b - - 0 1",
    "3b4/5kp1/1p1p1p1p/pP1PpP1P/P1P1P3/3KN3/8/8 w - - 0 1",
    "2K5/p7/7P/5pR1/8/5k2/r7/8 w - - 0 1 moves g5g6 f3e3 g6g5 e3f3",
    "8/6pk/1p6/8/PP3p1p/5P2/4KP1q/3Q4 w - - 0 1",
    "7k/3p2pp/4q3/8/4Q3/5Kp1/P6b/8 w - - 0 1",
    "8/2p5/8/2kPKp1p/2p4P/2P5/3P4/8 w - - 0 1",
    "8/1p3pp1/7p/5P1P/2k3P1/8/2K2P2/8 w - - 0 1",
    "8/pp2r1k1/2p1p3/3pP2p/1P1P1P1P/P5KR/8/8 w - - 0 1",
    "8/3p4/p1bk3p/Pp6/1Kp1PpPp/2P2P1P/2P5/5B2 b - - 0 1",
    "5k2/7R/4P2p/5K2/p1r2P1p/8/8/8 b - - 0 1",
    "6k1/6p1/P6p/r1N5/5p2/7P/1b3PP1/4R1K1 w - - 0 1",
    "1r3k2/4q3/2Pp3b/3Bp3/2Q2p2/1p1P2P1/1P2KP2/3N4 w - - 0 1",
    "6k1/4pp1p/3p2p1/P1pPb3/R7/1r2P1PP/3B1P2/6K1 w - - 0 1",
    "8/3p3B/5p2/5P2/p7/PP5b/k7/6K1 w - - 0 1",
    "5rk1/q6p/2p3bR/1pPp1rP1/1P1Pp3/P3B1Q1/1K3P2/R7 w - - 93 90",
    "4rrk1/1p1nq3/p7/2p1P1pp/3P2bp/3Q1Bn1/PPPB4/1K2R1NR w - - 40 21",
    "r3k2r/3nnpbp/q2pp1p1/p7/Pp1PPPP1/4BNN1/1P5P/R2Q1RK1 w kq - 0 16",
    "3Qb1k1/1r2ppb1/pN1n2q1/Pp1Pp1Pr/4P2p/4BP2/4B1R1/1R5K b - - 11 40",
    "4k3/3q1r2/1N2r1b1/3ppN2/2nPP3/1B1R2n1/2R1Q3/3K4 w - - 5 1",
    "1r6/1P4bk/3qr1p1/N6p/3pp2P/6R1/3Q1PP1/1R4K1 w - - 1 42",
    "k7/2n1n3/1nbNbn2/2NbRBn1/1nbRQR2/2NBRBN1/3N1N2/7K w - - 0 1",
    "K7/8/8/BNQNQNB1/N5N1/R1Q1q2r/n5n1/bnqnqnbk w - - 0 1",
    "8/8/8/8/5kp1/P7/8/1K1N4 w - - 0 1",
    "8/8/8/5N2/8/p7/8/2NK3k w - - 0 1",
    "8/3k4/8/8/8/4B3/4KB2/2B5 w - - 0 1",
    "8/8/1P6/5pr1/8/4R3/7k/2K5 w - - 0 1",
    "8/2p4P/8/kr6/6R1/8/8/1K6 w - - 0 1",
    "8/8/3P3k/8/1p6/8/1P6/1K3n2 b - - 0 1",
    "8/R7/2q5/8/6k1/8/1P5p/K6R w - - 0 124",
    "6k1/3b3r/1p1p4/p1n2p2/1PPNpP1q/P3Q1p1/1R1RB1P1/5K2 b - - 0 1",
    "r2r1n2/pp2bk2/2p1p2p/3q4/3PN1QP/2P3R1/P4PP1/5RK1 w - - 0 1",
    "8/8/8/8/8/6k1/6p1/6K1 w - -",
    "7k/7P/6K1/8/3B4/8/8/8 b - -",
    "setoption name UCI_Chess960 value true",
    "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1 moves g2g3 d7d5 d2d4 c8h3 c1g5 e8d6 g5e7 f7f6",
    "nqbnrkrb/pppppppp/8/8/8/8/PPPPPPPP/NQBNRKRB w KQkq - 0 1",
    "setoption name UCI_Chess960 value false",
};

// The value to use for x within [1, max]; a value outside is replaced by the
// nearer end and reported.
std::int64_t limited(const char* name, std::int64_t x, std::int64_t max) {
  // Needs max to be at least 1. A value in range passes silently; with max 64, -4 becomes 1 and
  // 100 becomes 64, each with a notice.
  if (x >= 1 && x <= max) return x;
  // Only values outside the range get here, so anything above zero must be larger than max.
  std::int64_t used = x <= 0 ? 1 : max;
  std::cerr << "info string speedtest: " << name << " " << x << " is outside [1, " << max
            << "]; using " << used << std::endl;
  return used;
}

}  // namespace

// Arguments are positional, so giving a limit type means giving the four before it as well. The
// current position's FEN is used only when the source is "current".
std::vector<std::string> make_bench_commands(const std::string& current_fen, std::istream& is) {
  // A missing word makes the extraction fail and leaves its string, and those after it, at the
  // default. "64 4" gives hash 64 and threads 4, still with depth 13 on the built-in list.
  std::string hash = "16", threads = "1", limit = "13", source = "default", limit_type = "depth";
  is >> hash >> threads >> limit >> source >> limit_type;

  // The limit type becomes the word after "go": type "movetime" with limit 100 gives "go movetime
  // 100". For "eval" the limit is read but has no effect.
  const std::string search = limit_type == "eval" ? "eval" : "go " + limit_type + " " + limit;

  std::vector<std::string> positions;
  if (source == "default")
    positions = BENCH_POSITIONS;
  else if (source == "current")
    positions.push_back(current_fen);
  else {
    // Any other source word is taken as a file path. Its lines follow the same rules as the
    // built-in entries, so a file may contain "setoption" lines too.
    std::ifstream file(source);
    if (!file.is_open()) {
      std::cerr << "Unable to open file " << source << std::endl;
      std::exit(1);
    }
    for (std::string line; std::getline(file, line);)
      if (!line.empty()) positions.push_back(line);
  }

  // "ucinewgame" stands after the settings because the bench loop restarts its clock there, which
  // keeps thread and hash setup out of the measured time.
  std::vector<std::string> commands = {"setoption name Threads value " + threads,
                                       "setoption name Hash value " + hash, "ucinewgame"};
  // The word is looked for anywhere in the entry, not only at its start. Such an entry is passed
  // on unchanged and gets no search line.
  for (const auto& entry : positions)
    if (entry.find("setoption") != std::string::npos)
      commands.push_back(entry);
    else {
      // A " moves ..." tail stays part of the entry, since the position handler reads the FEN up
      // to the word "moves" and plays what follows.
      commands.push_back("position fen " + entry);
      commands.push_back(search);
    }
  return commands;
}

SpeedtestPlan make_speedtest_plan(std::istream& is) { return make_speedtest_plan(is, speedtest_games()); }

SpeedtestPlan make_speedtest_plan(std::istream& is, const GameSet& games) {
  SpeedtestPlan plan;
  // Threads and seconds start at their defaults. The hash default depends on the thread count, so
  // it is set only after that argument has been handled.
  std::int64_t threads = processor_count(), hash = 0, seconds = 150, value = 0;

  // Each value is read only when every earlier one could be read.
  bool reading = bool(is >> value);
  // Only values that were actually read go into user_args, in their limited form. With no
  // arguments it stays empty, while filled_args still lists all three.
  if (reading) {
    threads = limited("threads", value, max_threads());
    plan.user_args += std::to_string(threads);
  }
  // The default is 128 MiB per thread, so 8 threads get 1024. The upper bound takes effect above
  // 262144 threads.
  hash = std::clamp<std::int64_t>(threads * 128, 1, 33554432);
  // The assignment inside the condition records a failed read, so the seconds are not tried after
  // a missing or unreadable hash value.
  if (reading && (reading = bool(is >> value))) {
    hash = limited("hash", value, 33554432);
    plan.user_args += " " + std::to_string(hash);
  }
  if (reading && (reading = bool(is >> value))) {
    // The upper limit keeps seconds * 1000 at 2147483000 or less, within a signed 32-bit integer.
    seconds = limited("seconds", value, 2147483);
    plan.user_args += " " + std::to_string(seconds);
  }

  plan.threads = std::int32_t(threads);
  plan.hash_mb = std::int32_t(hash);
  plan.filled_args = std::to_string(threads) + " " + std::to_string(hash) + " " + std::to_string(seconds);

  // Early positions of a game get more time: position i of a game is worth
  // 50000 / (i + 15), scaled so that the whole run takes the given seconds.
  float total_weight = 0.0f;
  // The sum runs over all games, and i restarts at 1 in each. It must use the same weight formula
  // as the loop that writes the commands, or the total time would drift from the request.
  for (const auto& game : games)
    for (std::size_t i = 1; i <= game.size(); ++i) total_weight += float(50000.0 / double(i + 15));
  // Milliseconds per unit of weight. For one game of two positions and 10 seconds, the weights are
  // 3125 and about 2941.2, so k is about 1.648 and the searches get 5151 and 4848 ms.
  const float k = float(seconds * 1000) / total_weight;

  for (const auto& game : games) {
    // Each game opens with a reset, so its first search does not start from the hash contents of
    // the game before.
    plan.commands.push_back("ucinewgame");
    for (std::size_t i = 1; i <= game.size(); ++i) {
      plan.commands.push_back("position fen " + game[i - 1]);
      // The cast drops the fraction, so the sum of all move times can fall short of the requested
      // time by less than one millisecond per search.
      plan.commands.push_back("go movetime " +
                              std::to_string(std::int64_t(50000.0 / double(i + 15) * double(k))));
    }
  }
  return plan;
}

// elapsed_ms must be positive. The multiplication comes before the integer division to keep
// precision: 1000000 nodes in 2500 ms give 400000 per second.
std::string bench_report(std::int64_t elapsed_ms, std::uint64_t nodes) {
  std::ostringstream out;
  out << "\n==========================="
      << "\nTotal time (ms) : " << elapsed_ms << "\nNodes searched  : " << nodes
      << "\nNodes/second    : " << 1000 * nodes / std::uint64_t(elapsed_ms) << "\n";
  return out.str();
}

std::string speedtest_report(const SpeedtestResult& r) {
  // With no readings the sums are divided by 1 instead of 0, so the averages print as 0.
  const std::int64_t readings = std::max<std::int64_t>(r.readings, 1);
  std::ostringstream out;
  // The build text starts and ends with a line break. It therefore follows the version directly,
  // and "Large pages" is the one label here without a break of its own. The hash averages are
  // integer divisions and drop the fraction.
  out << "==========================="
      << "\nVersion                    : " << r.version << r.build
      << "Large pages                : " << (r.large_pages ? "yes" : "no")
      << "\nUser invocation            : speedtest " << r.user_args
      << "\nFilled invocation          : speedtest " << r.filled_args
      << "\nAvailable processors       : " << r.processors
      << "\nThread count               : " << r.threads
      << "\nThread binding             : " << r.binding
      << "\nTT size [MiB]              : " << r.hash_mb
      << "\nHash max, avg [per mille]  : "
      << "\n    single search          : " << r.hashfull_max_single << ", "
      << r.hashfull_sum_single / readings
      << "\n    single game            : " << r.hashfull_max_game << ", " << r.hashfull_sum_game / readings
      << "\nTotal nodes searched       : " << r.nodes
      << "\nTotal search time [s]      : " << double(r.time_ms) / 1000.0
      << "\nNodes/second               : " << 1000 * r.nodes / std::uint64_t(r.time_ms) << "\n";
  return out.str();
}

}  // namespace Tarnwick
