#include "uci/engine_search.h"

#include <iostream>

#include "search/timeman.h"

namespace Tarnwick {

void configure_engine(Engine& engine, int hash_mb, const std::string& network_file) {
  OptionsMap& options = engine.get_options();
  options.get("Threads").assign("1");
  options.get("Hash").assign(std::to_string(hash_mb));
  if (!network_file.empty()) options.get("EvalFile").assign(network_file);
  // Reports the network in use once (and ends the process if it is not loaded).
  engine.set_on_network_report([](std::string_view line) { std::cerr << line << '\n'; });
  engine.verify_network();
  engine.set_on_network_report(nullptr);
}

void clear_for_new_game(Engine& engine, int hash_mb) {
  engine.wait_until_idle();
  // Resizing refills the table with zeros; "ucinewgame" would also reload the
  // process-wide tablebase registry, which other engines may be reading.
  engine.apply_hash_size(std::size_t(hash_mb));
  engine.get_threads().clear();
}

SearchResult search_nodes(Engine& engine, const std::string& fen, bool chess960, const std::vector<Move>& moves,
                          NodeBudget budget) {
  StateListPtr& states = engine.get_states();
  states = std::make_unique<StateList>(1);
  Position& pos = engine.get_position();
  if (auto error = pos.set_from_fen(fen, chess960, states->back()))
    throw std::invalid_argument("bad position '" + fen + "': " + error->what());
  for (Move m : moves) {
    states->emplace_back();
    pos.do_move(m, states->back());
  }

  // The main thread reports each finished iteration (an exact score, no
  // bound) before it starts the next one; stopping there ends the search
  // with that iteration's result.
  if (budget.soft)
    engine.set_on_full_info([&engine, soft = budget.soft](const Search::InfoFull& info) {
      if (info.bound.empty() && info.nodes >= soft) engine.request_stop();
    });
  else
    engine.set_on_full_info(nullptr);

  Search::LimitsType limits;
  limits.nodes = budget.hard;
  limits.start_time = now_ms();
  engine.go(limits);
  engine.wait_until_idle();

  SearchResult result;
  result.nodes = engine.get_threads().nodes_searched();
  const Search::RootMoves& root_moves = engine.get_threads().main_thread()->worker->root_moves;
  if (root_moves.empty()) {
    result.score = pos.checkers() ? -SCORE_MATE : SCORE_DRAW;
    return result;
  }
  // With one thread the main worker's first root move is the one played. Its
  // score is the last one reported: this iteration's (possibly a bound) when
  // the move was searched again before the node budget ran out, else the
  // previous iteration's.
  const Search::RootMove& rm = root_moves[0];
  result.best = rm.pv[0];
  result.score = rm.score != -SCORE_INFINITE ? rm.uci_score : rm.previous_score;
  if (result.score == -SCORE_INFINITE) result.score = SCORE_DRAW;
  return result;
}

}  // namespace Tarnwick
