// "genfens N seed S book <None|FILE> [extra]": opening positions for data
// generation that runs on other machines (distributed testing frameworks ask
// the engine for them, one "info string genfens <FEN>" line each). They are
// made exactly like the openings of our own data generator: random plies from
// the start position (or from a random book position), kept only when a short
// search scores them as balanced. The same seed gives the same positions.
#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

#include "platform/console.h"
#include "uci/engine_search.h"
#include "uci/opening_book.h"
#include "uci/openings.h"
#include "uci/search_output.h"
#include "uci/uci_engine.h"

namespace Tarnwick {

namespace {

struct GenfensRequest {
  std::uint64_t count = 0;
  std::uint64_t seed = 0;
  std::string book;  // empty: no book
};

// Reads "N seed S book B"; words after these (frameworks append one) are ignored.
GenfensRequest read_genfens_request(std::istream& is) {
  GenfensRequest request;
  std::string count, word, value;
  if (!(is >> count) || count.find_first_not_of("0123456789") != std::string::npos)
    throw std::invalid_argument("expected a number of positions, got '" + count + "'");
  request.count = std::stoull(count);
  while (is >> word) {
    if (word != "seed" && word != "book") continue;
    if (!(is >> value)) throw std::invalid_argument("'" + word + "' without a value");
    if (word == "book")
      request.book = value == "None" || value == "none" ? "" : value;
    else if (value.find_first_not_of("0123456789") == std::string::npos)
      request.seed = std::stoull(value);
    else
      throw std::invalid_argument("seed '" + value + "' is not a number");
  }
  return request;
}

// Frameworks play a book as Chess960 when its name says so.
bool names_chess960(std::string path) {
  std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return path.find("FRC") != std::string::npos || path.find("960") != std::string::npos ||
         path.find("FISCHER") != std::string::npos;
}

// Random plies played from a book position: fewer than from the start
// position, which a book has already left.
constexpr int BOOK_PLIES = 4;

}  // namespace

void UCIEngine::generate_fens(std::istream& is) {
  GenfensRequest request;
  OpeningSettings settings;
  try {
    request = read_genfens_request(is);
    const bool chess960 = engine.get_options()["UCI_Chess960"].as_int() != 0 || names_chess960(request.book);
    if (!request.book.empty()) {
      settings.book = read_openings(request.book, chess960);
      if (settings.book.empty()) throw std::runtime_error("no positions in " + request.book);
      settings.plies = BOOK_PLIES;
    }
    settings.chess960_percent = chess960 ? 100 : 0;
  } catch (const std::exception& e) {
    sync_println(std::string("info string genfens: ") + e.what());
    return;
  }

  engine.wait_until_idle();
  engine.verify_network();
  // The balance checks are silent searches; the game position is put back after.
  engine.set_on_full_info(nullptr);
  engine.set_on_iteration([](const InfoCurrMove&) {});
  engine.set_on_no_moves([](const InfoNoMoves&) {});
  engine.set_on_best_move([](std::string_view, std::string_view) {});
  engine.set_on_network_report([](std::string_view) {});
  StateListPtr saved_states = std::move(engine.get_states());
  // After a search the position's records lie with the thread pool, and the
  // balance searches below replace the pool's: take them back, or the
  // restored position would point into released records.
  if (!saved_states) saved_states = engine.get_threads().take_setup_states();
  const Position saved_position = engine.get_position();

  const int hash_mb = engine.get_options()["Hash"].as_int();
  OpeningGenerator generator(settings, request.seed);
  for (std::uint64_t i = 0; i < request.count; ++i) {
    // Each check starts from empty tables, so that the result depends only on the seed.
    clear_for_new_game(engine, hash_mb);
    sync_println("info string genfens " + next_balanced_opening(generator, engine, settings).fen);
  }

  engine.get_states() = std::move(saved_states);
  engine.get_position() = saved_position;
  clear_for_new_game(engine, hash_mb);
  init_search_update_listeners();
}

void UCIEngine::register_genfens_command() {
  register_command("genfens", [this](std::istream& is) { generate_fens(is); });
}

}  // namespace Tarnwick
