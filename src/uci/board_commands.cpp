// The board commands of the front end: "position", "d" and "flip".
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/movegen.h"
#include "core/position.h"
#include "platform/console.h"
#include "search/search_info.h"
#include "syzygy/tbprobe.h"
#include "uci/uci_engine.h"

namespace Tarnwick {

void UCIEngine::register_board_commands() {
  register_command("position", [this](std::istream& is) { handle_position(is); });
  register_command("d", [this](std::istream&) {
    const Position& pos = engine.get_position();
    sync_println(pos.display() + Tablebases::probe_report(pos));
  });
  register_command("flip", [this](std::istream&) {
    if (auto error = engine.get_position().flip()) abort_command(error->what());
  });
}

// Compares the text with the printed form of each legal move, so "E7E8Q" finds e7e8q. Text that is
// no move at all gives MOVE_NONE, just like an illegal one.
Move UCIEngine::find_legal_move(const Position& pos, const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  for (Move m : MoveList(pos))
    if (format_move(m, pos.is_chess960()) == lower) return m;
  return MOVE_NONE;
}

// The position is replaced only after the arguments are parsed; a first word other than "startpos"
// or "fen" leaves it untouched.
void UCIEngine::handle_position(std::istream& is) {
  std::string token, fen;
  is >> token;
  if (token == "startpos") {
    fen = START_FEN;
    // Only "moves" may follow: a move list without it would be dropped silently.
    if (is >> token && token != "moves") abort_command("Invalid argument '" + token + "' after 'startpos'");
  } else if (token == "fen") {
    while (is >> token && token != "moves") fen += token + " ";
  } else
    return;

  std::vector<std::string> moves;
  while (is >> token) moves.push_back(token);

  StateListPtr& states = engine.get_states();
  // A fresh list with one entry for the root position; this releases the list the pointer held
  // before.
  states = std::make_unique<StateList>(1);
  Position& pos = engine.get_position();
  const bool chess960 = engine.get_options()["UCI_Chess960"].as_int() != 0;
  if (auto error = pos.set_from_fen(fen, chess960, states->back())) abort_command(error->what());

  // Each move is looked up in the position reached by the earlier ones: in "e2e4 e7e5" the second
  // is matched with Black to move.
  for (const std::string& text : moves) {
    const Move m = find_legal_move(pos, text);
    if (m == MOVE_NONE) abort_command("Illegal move: " + text);
    // Every move gets its own state entry, so n moves leave n + 1 entries in the list.
    states->emplace_back();
    pos.do_move(m, states->back());
  }
}

}  // namespace Tarnwick
