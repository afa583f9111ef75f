/*
 * Decides whether a game is over and gives the result from White's view. Before a search the rules
 * are tried first, then the ply limit, then the tablebases; after a search the score feeds two
 * streak counters that live on between calls. An Adjudicator therefore has to follow a single
 * game, with after_search() called once per searched ply in playing order.
 */
#include "training/adjudication.h"

#include <cstdlib>

#include "core/bitboard.h"
#include "core/movegen.h"
#include "syzygy/tbprobe.h"

namespace Tarnwick::Training {

namespace {

// Kings alone, or with a single knight or bishop.
bool no_mating_material(const Position& pos) {
  return !pos.pieces_by_type(PAWN, ROOK) && !pos.pieces_by_type(QUEEN) &&
         popcount(pos.pieces_by_type(KNIGHT, BISHOP)) <= 1;
}

int white_view(const Position& pos, int result) { return pos.side_to_move() == WHITE ? result : -result; }

}  // namespace

std::optional<GameVerdict> ending_by_rule(Position& pos) {
  // Tested before the fifty-move counter, so a mating move that also brings the counter to 100
  // still wins. The side to move is the one mated, hence -1: with Black to move it becomes +1 for
  // White.
  if (MoveList(pos).empty())
    return pos.checkers() ? GameVerdict{white_view(pos, -1), GameEnd::Checkmate} : GameVerdict{0, GameEnd::Stalemate};
  // The fifty-move rule first: a position can be both, and the counter is what ended the game.
  if (pos.rule50_count() >= 100) return GameVerdict{0, GameEnd::FiftyMoves};
  if (pos.is_draw(0)) return GameVerdict{0, GameEnd::Repetition};
  if (no_mating_material(pos)) return GameVerdict{0, GameEnd::NoMatingMaterial};
  return std::nullopt;
}

std::optional<GameVerdict> Adjudicator::before_search(Position& pos, int plies) const {
  if (auto verdict = ending_by_rule(pos)) return verdict;
  if (plies >= settings.max_plies) return GameVerdict{0, GameEnd::PlyLimit};

  // Syzygy tables hold no positions with castling rights, so those are not probed.
  if (settings.use_tablebases && pos.count_all() <= Tablebases::max_pieces() && !pos.castling_rights()) {
    Tablebases::TbProbeResult probe = Tablebases::TB_PROBE_OK;
    const Tablebases::WdlScore wdl = Tablebases::probe_wdl(pos, &probe);
    // Wins and losses spoilt by the fifty-move rule count as draws.
    if (probe != Tablebases::TB_PROBE_FAIL)
      return GameVerdict{white_view(pos, wdl == Tablebases::WDL_WIN ? 1 : wdl == Tablebases::WDL_LOSS ? -1 : 0),
                         GameEnd::Tablebase};
  }
  return std::nullopt;
}

std::optional<GameVerdict> Adjudicator::after_search(const Position& pos, Value score) {
  const Value white_score = white_view(pos, score);

  if (std::abs(white_score) >= settings.win_score) {
    const int sign = white_score > 0 ? 1 : -1;
    // The product is positive only when the streak already runs for the same side: 2 with sign 1
    // grows to 3, while 3 with sign -1 restarts at -1.
    win_streak = win_streak * sign > 0 ? win_streak + sign : sign;
  } else
    win_streak = 0;
  if (std::abs(win_streak) >= settings.win_plies) return GameVerdict{win_streak > 0 ? 1 : -1, GameEnd::WinAdjudication};

  if (pos.game_ply() >= settings.draw_min_ply && std::abs(score) <= settings.draw_score)
    ++draw_streak;
  else
    draw_streak = 0;
  if (draw_streak >= settings.draw_plies) return GameVerdict{0, GameEnd::DrawAdjudication};

  return std::nullopt;
}

}  // namespace Tarnwick::Training
