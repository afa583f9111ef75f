// The search commands of the command loop ("go", "stop", "ponderhit",
// "ucinewgame") and the listeners that print the search's reports.
#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>

#include "core/movegen.h"
#include "core/position.h"
#include "platform/console.h"
#include "search/timeman.h"
#include "uci/search_output.h"
#include "uci/uci_engine.h"

namespace Tarnwick {

void UCIEngine::register_search_commands() {
  register_command("go", [this](std::istream& is) { handle_go(is); });
  register_command("stop", [this](std::istream&) { engine.request_stop(); });
  register_command("ponderhit", [this](std::istream&) { engine.clear_ponder(); });
  register_command("ucinewgame", [this](std::istream&) { engine.reset_for_new_game(); });
}

void UCIEngine::init_search_update_listeners() {
  engine.set_on_iteration([](const InfoCurrMove& info) { sync_println(format_info_currmove(info)); });
  engine.set_on_no_moves([](const InfoNoMoves& info) { sync_println(format_info_no_moves(info)); });
  engine.set_on_full_info([&options = engine.get_options()](const Search::InfoFull& info) {
    sync_println(format_info_full(info, options["UCI_ShowWDL"].as_int() != 0));
  });
  engine.set_on_search_start([] {});
  engine.set_on_best_move(
      [](std::string_view best, std::string_view ponder) { sync_println(format_bestmove(best, ponder)); });
  engine.set_on_network_report([](std::string_view text) { emit_info_lines(text); });
}

void UCIEngine::handle_go(std::istream& is) {
  emit_info_lines("Available processors: " + engine.numa_config_text());
  emit_info_lines(engine.thread_allocation_text());

  Search::LimitsType limits = read_go_limits(is);
  if (limits.perft)
    run_perft_command(limits);
  else
    engine.go(limits);
}

std::uint64_t UCIEngine::run_perft_command(const Search::LimitsType& limits) {
  const bool chess960 = engine.get_options()["UCI_Chess960"].as_int() != 0;
  const std::string fen = engine.get_position().fen();
  engine.verify_network();

  Position pos;
  StateInfo st;
  if (auto error = pos.set_from_fen(fen, chess960, st)) abort_command(error->what());
  const std::uint64_t total = perft_root(pos, limits.perft, [&](Move m, std::uint64_t n) {
    sync_println(format_move(m, chess960) + ": " + std::to_string(n));
  });
  sync_println("\nNodes searched: " + std::to_string(total) + "\n");
  return total;
}

Search::LimitsType UCIEngine::read_go_limits(std::istream& is) {
  Search::LimitsType limits;
  limits.start_time = now_ms();  // before anything else, so parsing counts against the clock

  // A clock or move time that was given but is not positive still limits the
  // search: a GUI whose clock reached 0 must get a move, not an endless search
  // (0 would otherwise mean "no clock").
  std::vector<std::int64_t*> given_times;
  std::string token;
  while (is >> token) {
    if (token == "searchmoves") {
      read_search_moves(is, limits.searchmoves);
      break;
    }
    if (token == "wtime") given_times.push_back(&limits.time[WHITE]), is >> limits.time[WHITE];
    else if (token == "btime") given_times.push_back(&limits.time[BLACK]), is >> limits.time[BLACK];
    else if (token == "winc") is >> limits.inc[WHITE];
    else if (token == "binc") is >> limits.inc[BLACK];
    else if (token == "movestogo") is >> limits.movestogo;
    else if (token == "depth") is >> limits.depth, limits.depth = std::max(limits.depth, 1);
    else if (token == "nodes") is >> limits.nodes;
    else if (token == "movetime") given_times.push_back(&limits.movetime), is >> limits.movetime;
    else if (token == "mate") is >> limits.mate;
    else if (token == "perft") is >> limits.perft, limits.perft = std::clamp(limits.perft, 1, MAX_PERFT_DEPTH);
    else if (token == "infinite") limits.infinite = 1;
    else if (token == "ponder") limits.ponder_mode = true;

    if (is.fail()) abort_command("Invalid argument for '" + token + "'");
  }

  for (std::int64_t* t : given_times)
    if (*t <= 0) *t = 1;
  // Time management multiplies these (by the nodestime rate, by moves to go):
  // values past about 35 years would overflow and end the search at once.
  for (std::int64_t* t : {&limits.time[WHITE], &limits.time[BLACK], &limits.inc[WHITE], &limits.inc[BLACK],
                          &limits.movetime})
    *t = std::clamp(*t, -MAX_GO_MILLISECONDS, MAX_GO_MILLISECONDS);
  limits.mate = std::clamp(limits.mate, -MAX_GO_MATE, MAX_GO_MATE);
  return limits;
}

// The moves after "searchmoves", lower-cased, each once: a repeated move would
// otherwise become a second root move and a bogus extra line of output.
void UCIEngine::read_search_moves(std::istream& is, std::vector<std::string>& moves) {
  std::string token;
  while (is >> token) {
    std::transform(token.begin(), token.end(), token.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (std::find(moves.begin(), moves.end(), token) == moves.end()) moves.push_back(token);
  }
}

}  // namespace Tarnwick
