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

std::optional<int> Adjudicator::before_search(Position& pos, int plies) const {
  if (MoveList(pos).empty()) return pos.checkers() ? white_view(pos, -1) : 0;
  if (pos.is_draw(0) || no_mating_material(pos) || plies >= settings.max_plies) return 0;

  if (settings.use_tablebases && pos.count_all() <= Tablebases::max_pieces() && !pos.castling_rights()) {
    Tablebases::TbProbeResult probe = Tablebases::TB_PROBE_OK;
    const Tablebases::WdlScore wdl = Tablebases::probe_wdl(pos, &probe);
    // Wins and losses spoilt by the fifty-move rule count as draws.
    if (probe != Tablebases::TB_PROBE_FAIL)
      return white_view(pos, wdl == Tablebases::WDL_WIN ? 1 : wdl == Tablebases::WDL_LOSS ? -1 : 0);
  }
  return std::nullopt;
}

std::optional<int> Adjudicator::after_search(const Position& pos, Value score) {
  const Value white_score = white_view(pos, score);

  if (std::abs(white_score) >= settings.win_score) {
    const int sign = white_score > 0 ? 1 : -1;
    win_streak = win_streak * sign > 0 ? win_streak + sign : sign;
  } else
    win_streak = 0;
  if (std::abs(win_streak) >= settings.win_plies) return win_streak > 0 ? 1 : -1;

  if (pos.game_ply() >= settings.draw_min_ply && std::abs(score) <= settings.draw_score)
    ++draw_streak;
  else
    draw_streak = 0;
  if (draw_streak >= settings.draw_plies) return 0;

  return std::nullopt;
}

}  // namespace Tarnwick::Training
