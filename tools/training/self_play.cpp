/*
 * Plays an engine against itself and records the searched moves with their scores. Each round asks
 * the adjudicator whether the position already ends the game, then searches, records the result
 * and asks again with the new score before playing the move. The engine receives the opening and
 * the move list, while a local position follows the same moves for the adjudicator and the score
 * filter.
 */
#include "training/self_play.h"

#include <deque>
#include <vector>

#include "uci/engine_search.h"

namespace Tarnwick::Training {

std::int16_t recorded_score(const Position& pos, Move best, Value score) {
  // These tests read the board before `best` is played, so call this before do_move.
  if (pos.checkers() || pos.is_capture(best) || best.kind() == PROMOTION) return SCORE_SKIP;
  return clamp_score(score);
}

std::optional<GameRecord> play_game(Engine& engine, const Opening& opening, const SelfPlaySettings& settings,
                                    const std::atomic<bool>& stop, std::atomic<std::uint64_t>& nodes) {
  GameRecord game{opening.fen, opening.chess960, 0, GameEnd::Unrecorded, {}};
  Adjudicator adjudicator(settings.adjudication);

  std::deque<StateInfo> states(1);
  Position pos;
  if (auto error = pos.set_from_fen(opening.fen, opening.chess960, states.back()))
    throw std::invalid_argument("bad opening '" + opening.fen + "': " + error->what());
  std::vector<Move> moves;

  for (;;) {
    // The flag is polled here between searches, and the moves recorded so far are dropped with the
    // game.
    if (stop.load(std::memory_order_relaxed)) return std::nullopt;
    if (auto verdict = adjudicator.before_search(pos, int(moves.size()))) {
      game.result = verdict->result;
      game.end = verdict->end;
      return game;
    }

    const SearchResult r = search_nodes(engine, opening.fen, opening.chess960, moves, settings.nodes);
    // Added right after the search, so a game that is stopped later still counts its nodes.
    nodes += r.nodes;
    game.entries.push_back({r.best, recorded_score(pos, r.best, r.score)});
    // A game settled by the scores ends with the searched position: its
    // entry holds the best move, which is not played any more.
    if (auto verdict = adjudicator.after_search(pos, r.score)) {
      game.result = verdict->result;
      game.end = verdict->end;
      return game;
    }

    moves.push_back(r.best);
    states.emplace_back();
    pos.do_move(r.best, states.back());
  }
}

std::uint64_t training_positions(const GameRecord& game) {
  std::uint64_t n = 0;
  for (const GameRecord::Entry& e : game.entries) n += e.score != SCORE_SKIP;
  return n;
}

}  // namespace Tarnwick::Training
