/*
 * Replays a parsed game on a board and turns it into a training record. Each SAN text is resolved
 * against the position before the move, and its comment score is converted and filtered with that
 * same position, so the move may be played only after both. The ending is worked out from the
 * finished record, and the Termination tag is consulted when that gives nothing. A failed step
 * throws, so a partial record is never returned.
 */
#include "training/pgn_conversion.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "core/movegen.h"
#include "search/search_info.h"
#include "training/game_statistics.h"
#include "training/san.h"
#include "training/self_play.h"

namespace Tarnwick::Training {

namespace {

int white_result(const std::string& result) { return result == "1-0" ? 1 : result == "0-1" ? -1 : 0; }

bool is_chess960_variant(std::string variant) {
  std::transform(variant.begin(), variant.end(), variant.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // A substring is enough, so "Chess960" and "fischerandom" both match. A missing tag arrives as
  // an empty string and counts as standard chess.
  return variant.find("960") != std::string::npos || variant.find("fischer") != std::string::npos;
}

std::string tag(const PgnGame& game, const std::string& name) {
  auto it = game.tags.find(name);
  return it == game.tags.end() ? std::string() : it->second;
}

[[noreturn]] void fail(const PgnGame& game, const std::string& what) {
  throw PgnError("game " + std::to_string(game.number) + " (line " + std::to_string(game.line) + "): " + what);
}

// "move 12 (Black) 'Nf3'": how a player reading the PGN finds it.
std::string move_label(int ply_index, Color first_mover, const std::string& san) {
  // When Black moves first the count shifts by one ply: index 0 becomes ply 1, "move 1 (Black)",
  // and index 1 becomes ply 2, "move 2 (White)".
  const int ply = ply_index + (first_mover == BLACK);
  return "move " + std::to_string(ply / 2 + 1) + (ply % 2 ? " (Black) '" : " (White) '") + san + "'";
}

GameEnd adjudicated_end(const PgnGame& game, int result) {
  std::string termination = tag(game, "Termination");
  std::transform(termination.begin(), termination.end(), termination.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  if (termination.find("adjudication") == std::string::npos) return GameEnd::Unrecorded;
  return result ? GameEnd::WinAdjudication : GameEnd::DrawAdjudication;
}

}  // namespace

std::int16_t internal_score(const CommentScore& score, const Position& pos) {
  if (score.mate) {
    // Distances beyond the longest line the engine searches count as that
    // long (and the arithmetic stays far from overflow).
    const std::int64_t moves = score.mate_moves;
    // Mating in 3 takes 2 * 3 - 1 = 5 plies, as the mated side has no last reply; being mated in 3
    // takes 6. A distance of 0 counts as being mated now.
    const int plies = int(std::min<std::int64_t>(moves > 0 ? 2 * moves - 1 : -2 * moves, PLY_MAX));
    return clamp_score(score.mate_moves > 0 ? SCORE_MATE - plies : -SCORE_MATE + plies);
  }
  // The inverse of the engine's centipawn report: 100 cp is a units at this material.
  const double units = score.pawns * win_rate_params(win_rate_material(pos)).a;
  // Clamped before rounding, so that a huge number in a comment stays within the range lround can
  // return.
  return clamp_score(Value(std::lround(std::clamp(units, -1e6, 1e6))));
}

GameRecord pgn_to_record(const PgnGame& game) {
  if (game.result == "*") fail(game, "unfinished game (result '*')");
  GameRecord record;
  record.chess960 = is_chess960_variant(tag(game, "Variant"));
  record.start_fen = tag(game, "FEN").empty() ? START_FEN : tag(game, "FEN");
  record.result = white_result(game.result);

  // A deque keeps its elements in place when it grows at the end, so references to earlier states
  // stay valid.
  std::deque<StateInfo> states(1);
  Position pos;
  if (auto error = pos.set_from_fen(record.start_fen, record.chess960, states.back()))
    fail(game, "bad FEN tag '" + record.start_fen + "': " + error->what());
  const Color first_mover = pos.side_to_move();

  for (std::size_t i = 0; i < game.moves.size(); ++i) {
    const PgnMove& pgn_move = game.moves[i];
    const Move m = parse_san(pos, pgn_move.san);
    if (m == MOVE_NONE) fail(game, move_label(int(i), first_mover, pgn_move.san) + " is not a legal move here");
    const auto score = read_comment_score(pgn_move.comment);
    // The move is stored even when its score is skipped, because the later moves cannot be
    // replayed without it.
    const std::int16_t entry = score ? recorded_score(pos, m, internal_score(*score, pos)) : SCORE_SKIP;
    record.entries.push_back({m, entry});
    states.emplace_back();
    pos.do_move(m, states.back());
  }

  record.end = recorded_or_replayed_end(record);
  if (record.end == GameEnd::Unrecorded) record.end = adjudicated_end(game, record.result);
  return record;
}

}  // namespace Tarnwick::Training
