/*
 * Renders a game as PGN by replaying it. The header tags come first, then movetext sets up the
 * opening, finds each stored UCI move among the legal moves, writes it in SAN and plays it to
 * reach the next position. One result string serves both the Result tag and the end of the moves.
 */
#include "uci_match/pgn_writer.h"

#include <deque>

#include "core/movegen.h"
#include "core/position.h"
#include "search/search_info.h"
#include "training/san.h"

namespace Tarnwick::UciMatch {

namespace {

std::string tag_line(const std::string& name, const std::string& value) { return "[" + name + " \"" + value + "\"]\n"; }

// The moves with numbers and comments, wrapped at about 80 columns.
std::string movetext(const Opening& opening, const GameRecord& game, const std::string& result) {
  // A deque grows at its end without moving earlier elements, so the references handed to pos stay
  // valid.
  std::deque<StateInfo> states(1);
  Position pos;
  pos.set_from_fen(opening.fen, opening.chess960, states.back());
  std::string text, line;
  auto add = [&](const std::string& word) {
    // A 70-character line still takes a word of 8 (70 + 1 + 8 = 79) but not of 9.
    if (!line.empty() && line.size() + 1 + word.size() > 79) {
      text += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  };
  for (std::size_t i = 0; i < game.moves.size(); ++i) {
    Move m = MOVE_NONE;
    for (Move legal : MoveList(pos))
      if (format_move(legal, pos.is_chess960()) == game.moves[i]) m = legal;
    if (m == MOVE_NONE) break;  // the illegal last move of a forfeited game
    // Ply 0 gives "1." and ply 2 gives "2."; an opening with Black to move at ply 1 starts with
    // "1...".
    if (pos.side_to_move() == WHITE || i == 0)
      add(std::to_string(pos.game_ply() / 2 + 1) + (pos.side_to_move() == WHITE ? "." : "..."));
    add(Training::to_san(pos, m));
    if (i < game.comments.size()) add("{" + game.comments[i] + "}");
    states.emplace_back();
    pos.do_move(m, states.back());
  }
  add(result);
  return text + line + "\n";
}

}  // namespace

std::string game_pgn(const Opening& opening, const GameRecord& game, const PgnTags& tags) {
  const std::string result = game.result ? result_text(*game.result) : "*";
  std::string text = tag_line("Event", tags.event) + tag_line("Site", "?") + tag_line("Date", "????.??.??") +
                     tag_line("Round", std::to_string(tags.round)) + tag_line("White", tags.white) +
                     tag_line("Black", tags.black) + tag_line("Result", result);
  if (opening.chess960) text += tag_line("Variant", "chess960");
  text += tag_line("FEN", opening.fen) + tag_line("SetUp", "1");
  text += tag_line("Termination", game.reason.find("adjudication") != std::string::npos ? "adjudication" : "normal");
  return text + "\n" + movetext(opening, game, result) + "\n";
}

}  // namespace Tarnwick::UciMatch
