/*
 * Adds up games one at a time or whole sets of counts, and prints the totals as a short report. It
 * also finds out how a game ended when its record does not say, by replaying the moves and testing
 * the last position against the rules.
 */
#include "training/game_statistics.h"

#include <cstdio>
#include <deque>

#include "training/adjudication.h"
#include "training/self_play.h"

namespace Tarnwick::Training {

namespace {

// An empty whole gives "0.0%" instead of a division by zero; 1 of 8 gives "12.5%".
std::string share(std::uint64_t part, std::uint64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", whole ? 100.0 * double(part) / double(whole) : 0.0);
  return text;
}

}  // namespace

void GameStatistics::add(const GameRecord& game) {
  ++games;
  moves += game.entries.size();
  positions += training_positions(game);
  // Shifts the result -1, 0, +1 to the index 0, 1, 2. The result must already be in that range, as
  // it is not checked here.
  ++results[std::size_t(game.result + 1)];
  ++endings[std::size_t(game.end)];
}

// Every field is a plain sum, so the order in which parts are merged does not matter.
GameStatistics& GameStatistics::operator+=(const GameStatistics& other) {
  games += other.games;
  moves += other.moves;
  positions += other.positions;
  for (std::size_t i = 0; i < results.size(); ++i) results[i] += other.results[i];
  for (std::size_t i = 0; i < endings.size(); ++i) endings[i] += other.endings[i];
  return *this;
}

std::string GameStatistics::report(double cpu_seconds) const {
  std::string text = std::to_string(games) + " games: White wins " + share(results[2], games) + ", draws " +
                     share(results[1], games) + ", Black wins " + share(results[0], games) + "\n";
  text += "endings:";
  const char* separator = " ";
  // Kinds that did not occur are left out, so the separator depends on what has been printed and
  // not on the index: a space before the first, a comma before the others.
  for (int end = 0; end < GAME_END_KINDS; ++end)
    if (endings[std::size_t(end)]) {
      text += separator + std::string(game_end_name(GameEnd(end))) + " " + std::to_string(endings[std::size_t(end)]) +
              " (" + share(endings[std::size_t(end)], games) + ")";
      separator = ", ";
    }
  char figures[256];
  std::snprintf(figures, sizeof figures,
                "\n%llu moves (%.1f per game), %llu training positions (%.1f per game, %s of the moves)",
                (unsigned long long)moves, games ? double(moves) / double(games) : 0.0, (unsigned long long)positions,
                games ? double(positions) / double(games) : 0.0, share(positions, moves).c_str());
  text += figures;
  // Also guards the division. `figures` can be reused because its first text has already been
  // appended.
  if (cpu_seconds > 0) {
    std::snprintf(figures, sizeof figures, ", %.0f positions per processor-second (%.0f processor-seconds)",
                  double(positions) / cpu_seconds, cpu_seconds);
    text += figures;
  }
  return text + "\n";
}

// Never throws for a bad start position or an illegal move, unlike replay_game, but answers
// Unrecorded, so a caller can go on with other games.
GameEnd recorded_or_replayed_end(const GameRecord& game) {
  if (game.end != GameEnd::Unrecorded) return game.end;
  std::deque<StateInfo> states(1);
  Position pos;
  // set_from_fen returns an error when it fails, so a true value here means the FEN was not
  // accepted.
  if (pos.set_from_fen(game.start_fen, game.chess960, states.back())) return GameEnd::Unrecorded;
  for (const GameRecord::Entry& e : game.entries) {
    if (!pos.is_legal_move(e.move)) return GameEnd::Unrecorded;
    states.emplace_back();
    pos.do_move(e.move, states.back());
  }
  // A game that ended by rule ends in the position after its last move. (A
  // game settled by the scores ends with a move that was not played; after
  // it the position is rarely over by rule.)
  const std::optional<GameVerdict> verdict = ending_by_rule(pos);
  // The ending found must agree with the stored result. If the last position is checkmate won by
  // White but the record says draw, the answer stays Unrecorded.
  return verdict && verdict->result == game.result ? verdict->end : GameEnd::Unrecorded;
}

}  // namespace Tarnwick::Training
