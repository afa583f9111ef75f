// Net-versus-net matches: two engine processes per game slot, one loading each
// network through "EvalFile", playing pairs of games (every opening with both
// colours) at a fixed node budget or time control, with the Elo difference and
// a sequential probability ratio test that ends the run once it is decided.
//
//   match NET1 NET2 [--engine PATH] [--engine2 PATH] [--nodes N | --tc BASE+INC]
//         [--games N] [--concurrency N] [--openings FILE] [--plies N] [--plies-spread N]
//         [--chess960-percent P] [--seed N]
//         [--sprt ELO0 ELO1 ALPHA BETA | --no-sprt] [--hash MB] [--option NAME=VALUE]
//         [--resign CP MOVES] [--draw CP MOVES MINPLY] [--max-plies N] [--chess960] [--show-games] [--pgn FILE]
//
// Exit status 0 when the match ended regularly (all games played or the test
// decided) with no illegal move and no engine failure; 1 otherwise, 2 on bad usage.
#include <signal.h>

#include <cmath>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "core/bitboard.h"
#include "core/position.h"
#include "match/match_runner.h"
#include "uci/openings.h"
#include "uci/opening_book.h"

using namespace Tarnwick;
using namespace Tarnwick::UciMatch;

namespace {

// Printed by --help and after every command line error. The defaults are written out by hand, so a
// default changed in main has to be changed here too.
constexpr const char* USAGE =
    "usage: match NET1 NET2 [options]\n"
    "  NET1, NET2            network files loaded with \"setoption name EvalFile value NET\"\n"
    "                        (nn-d1ee674a62ca.nnue is the network built into the engine;\n"
    "                        \"-\" sends no EvalFile, for an engine with its own evaluation)\n"
    "  --engine PATH         engine executable (default build/velmora)\n"
    "  --engine2 PATH        a different executable for NET2 (default: the same)\n"
    "  --nodes N             node budget per move (\"go nodes N\"; default 10000 without --tc)\n"
    "  --tc BASE+INC         time control in seconds, e.g. 10+0.1\n"
    "  --games N             at most N games, rounded up to pairs (default 1000)\n"
    "  --concurrency N       games played at once (default: the number of cores)\n"
    "  --openings FILE       one FEN per line, used in order and repeated as needed\n"
    "  --plies N             without --openings: N random plies from the start position (default 8)...\n"
    "  --plies-spread N      ...plus or minus up to N (default 0)\n"
    "  --chess960-percent P  share of random openings from Chess960 starts (default 0)\n"
    "  --seed N              seed of the random openings (default 1)\n"
    "  --sprt E0 E1 A B      sequential test of elo0 E0 against elo1 E1 (default 0 10 0.05 0.05)\n"
    "  --no-sprt             play all games\n"
    "  --hash MB             Hash of every engine (default 16); Threads is always 1\n"
    "  --option NAME=VALUE   another UCI option for both engines (repeatable)\n"
    "  --resign CP MOVES     adjudicate a win when both engines agree on CP for MOVES moves each\n"
    "  --draw CP MOVES PLY   adjudicate a draw when both scores stay within CP for MOVES moves each from PLY on\n"
    "  --max-plies N         adjudicate a draw after N plies (default 400)\n"
    "  --chess960            the positions of --openings are Chess960 positions\n"
    "  --show-games          print every game result\n"
    "  --pgn FILE            append every game to FILE as PGN (moves commented with score/depth time)\n";

// Splits at the first '+' and converts seconds to milliseconds: "10+0.1" gives a base of 10000 and
// an increment of 100. Without a '+', substr(0, npos) takes the whole text as the base and the
// increment is 0. std::stod throws on text that is no number, which main reports as bad usage.
TimeControl parse_tc(const std::string& tc) {
  const auto plus = tc.find('+');
  const double base = std::stod(tc.substr(0, plus));
  const double inc = plus == std::string::npos ? 0 : std::stod(tc.substr(plus + 1));
  if (base <= 0 || inc < 0) throw std::invalid_argument("tc");
  // Rounded, not truncated: most decimal fractions have no exact double, so the product can land
  // just below the intended millisecond.
  return {std::llround(base * 1000), std::llround(inc * 1000)};
}

}  // namespace

int main(int argc, char** argv) {
  MatchConfig config;
  std::vector<std::string> nets;
  // An empty second path stands for "same as the first". It is resolved only after parsing, so
  // --engine may come before or after the networks.
  std::string engines[2] = {"build/velmora", ""};
  std::string openings_file;
  std::vector<std::pair<std::string, std::string>> extra_options;
  OpeningSettings random_openings;
  // Set here so that the default agrees with the 0 promised in the usage text.
  random_openings.plies_spread = 0;
  int hash = 16;
  std::uint64_t seed = 1;
  std::int64_t max_games = 1000;
  bool chess960 = false;
  // hardware_concurrency() may return 0 when the number of cores is unknown; the maximum keeps at
  // least one slot.
  config.concurrency = int(std::max(1u, std::thread::hardware_concurrency()));
  // The sequential test is on by default. --no-sprt clears it and --sprt replaces it, so the later
  // of the two on the command line wins.
  config.sprt = SprtBounds{};
  config.game.adjudication.max_plies = 400;

  // The std::sto* functions throw invalid_argument or out_of_range. Both derive from
  // std::exception, so a malformed number ends in the same handler as the errors thrown explicitly
  // below.
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      // Takes the following argument and advances i, so that the loop does not read the value
      // again as an option or a network.
      auto next = [&] {
        if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
        return std::string(argv[++i]);
      };
      if (a == "--engine") engines[0] = next();
      else if (a == "--engine2") engines[1] = next();
      else if (a == "--nodes") config.game.nodes = std::stoull(next());
      else if (a == "--tc") config.game.tc = parse_tc(next());
      else if (a == "--games") max_games = std::stoll(next());
      else if (a == "--concurrency") config.concurrency = std::stoi(next());
      else if (a == "--openings") openings_file = next();
      else if (a == "--plies") random_openings.plies = std::stoi(next());
      else if (a == "--plies-spread") random_openings.plies_spread = std::stoi(next());
      else if (a == "--chess960-percent") random_openings.chess960_percent = std::stoi(next());
      else if (a == "--seed") seed = std::stoull(next());
      else if (a == "--sprt") {
        SprtBounds b;
        // The comma operator evaluates left to right, which ties the four calls to the order ELO0
        // ELO1 ALPHA BETA.
        b.elo0 = std::stod(next()), b.elo1 = std::stod(next());
        b.alpha = std::stod(next()), b.beta = std::stod(next());
        if (!(b.elo0 < b.elo1) || b.alpha <= 0 || b.alpha >= 1 || b.beta <= 0 || b.beta >= 1)
          throw std::invalid_argument("--sprt needs elo0 < elo1 and 0 < alpha, beta < 1");
        config.sprt = b;
      } else if (a == "--no-sprt") config.sprt.reset();
      else if (a == "--hash") hash = std::stoi(next());
      else if (a == "--option") {
        const std::string o = next();
        // Only the first '=' separates, so a value may contain more of them: "A=b=c" sets A to
        // "b=c".
        const auto eq = o.find('=');
        if (eq == std::string::npos) throw std::invalid_argument("--option needs NAME=VALUE");
        extra_options.emplace_back(o.substr(0, eq), o.substr(eq + 1));
      } else if (a == "--resign") {
        config.game.adjudication.resign_cp = std::stoi(next());
        config.game.adjudication.resign_moves = std::stoi(next());
      } else if (a == "--draw") {
        config.game.adjudication.draw_cp = std::stoi(next());
        config.game.adjudication.draw_moves = std::stoi(next());
        config.game.adjudication.draw_min_ply = std::stoi(next());
      } else if (a == "--max-plies") config.game.adjudication.max_plies = std::stoi(next());
      else if (a == "--chess960") chess960 = true;
      else if (a == "--show-games") config.show_games = true;
      else if (a == "--pgn") config.pgn_file = next();
      else if (a == "--help" || a == "-h") {
        // Arguments are handled in order: an error before --help still exits with 2, and nothing
        // after it is looked at.
        std::cout << USAGE;
        return 0;
      } else if (a.rfind("--", 0) == 0) throw std::invalid_argument("unknown option " + a);
      else nets.push_back(a);
    }
    // A lone "-" does not start with "--" and therefore counts as one of the two networks.
    if (nets.size() != 2) throw std::invalid_argument("two network files are needed");
    const auto& ro = random_openings;
    // Checked after the loop, because --plies and --plies-spread may come in either order. With 8
    // plies and a spread of 3 the range is 5 to 11; a spread above the plies would reach below
    // zero.
    if (config.concurrency < 1 || max_games < 1 || hash < 1 || ro.plies_spread < 0 || ro.plies < ro.plies_spread ||
        ro.chess960_percent < 0 || ro.chess960_percent > 100)
      throw std::invalid_argument(
          "--concurrency, --games, --hash must be positive, --plies at least --plies-spread, "
          "--chess960-percent within 0..100");
  } catch (const std::exception& e) {
    std::cerr << "match: " << e.what() << "\n" << USAGE;
    return 2;
  }
  // Zero nodes means no budget was given. The default applies only without a time control; with
  // both options given, both limits stay set.
  if (!config.game.tc && !config.game.nodes) config.game.nodes = 10000;

  // Writing to a pipe whose reader has exited raises SIGPIPE, which by default terminates the
  // process. Ignored, the write fails with an error instead, and the match can still report its
  // tally.
  signal(SIGPIPE, SIG_IGN);
  init_bitboards();
  Position::init();

  std::vector<Opening> book;
  try {
    if (!openings_file.empty()) book = read_openings(openings_file, chess960);
    // An empty book selects random openings further down, so without this check a file with no
    // positions would silently be replaced by them.
    if (!openings_file.empty() && book.empty()) throw std::runtime_error(openings_file + " holds no position");
  } catch (const std::exception& e) {
    std::cerr << "match: " << e.what() << "\n";
    return 2;
  }
  // Rounds up to whole pairs: 5 games become 3 pairs, so 6 games are played.
  config.max_pairs = (max_games + 1) / 2;
  const bool random_book = book.empty();
  if (random_book) {
    // Drawn up front, so that pair k gets the same opening however the slots
    // happen to take the pairs.
    OpeningGenerator generator(random_openings, seed);
    for (std::int64_t k = 0; k < config.max_pairs; ++k) book.push_back(generator.next());
  }
  // Called from several slot threads at once, which works because it only reads the book and
  // returns a copy. The captured reference stays valid since book lives until main returns. A
  // short file wraps around: with 3 positions, pair 4 gets book[1]. A random book has one entry
  // per pair and never wraps.
  config.opening = [&book](std::int64_t pair) { return book[std::size_t(pair) % book.size()]; };

  for (int p = 0; p < 2; ++p) {
    Player& player = config.players[p];
    player.label = p == 0 ? "first" : "second";
    player.engine = engines[p].empty() ? engines[0] : engines[p];
    // Options are sent in this order, so a value given with --option for Threads or Hash follows
    // the default for the same name.
    player.options = {{"Threads", "1"}, {"Hash", std::to_string(hash)}};
    player.options.insert(player.options.end(), extra_options.begin(), extra_options.end());
    // "-": another engine with an evaluation of its own, which has no EvalFile option.
    if (nets[std::size_t(p)] != "-") player.options.emplace_back("EvalFile", nets[std::size_t(p)]);
  }

  // Shows the rounded number of games, so --games 5 is announced as 6.
  std::cout << "first " << nets[0] << " vs second " << nets[1] << ": up to " << 2 * config.max_pairs
            << " games, " << config.concurrency << " at once, ";
  if (config.game.tc)
    std::cout << "tc " << config.game.tc->base_ms / 1000.0 << "+" << config.game.tc->inc_ms / 1000.0;
  if (config.game.tc && config.game.nodes) std::cout << " and ";
  if (config.game.nodes) std::cout << config.game.nodes << " nodes per move";
  std::cout << ", openings: "
            << (random_book ? std::to_string(random_openings.plies) + " random plies (seed " +
                                  std::to_string(seed) + ")"
                            : std::to_string(book.size()) + " from " + openings_file)
            << std::endl;

  // Blocks until every slot thread has ended, so the tally is final when the summary is formatted.
  const MatchTally tally = run_match(config);
  std::cout << format_summary(tally, config.sprt);
  // Time losses and illegal ponder moves appear in the summary but leave the exit status at 0.
  return tally.fatal.empty() && tally.illegal_moves == 0 ? 0 : 1;
}
