// Outcome and distance probes: the tables store neither en-passant rights nor
// trustworthy values where a capture is best, so a short search over captures
// (and, for distances, pawn moves) resolves those positions first.
#include "syzygy/tbprobe.h"

#include <cstdio>

#include "core/movegen.h"
#include "core/position.h"

namespace Tarnwick::Tablebases {

namespace {

constexpr int sign_of(int x) { return (x > 0) - (x < 0); }

bool is_zeroing(const Position& pos, Move m) {
  return pos.is_capture(m) || type_of(pos.moved_piece(m)) == PAWN;
}

// Best outcome over the captures (with zeroing, over all zeroing moves),
// falling back to the stored value when some other move remains.
WdlScore search(Position& pos, TbProbeResult* result, bool zeroing_moves) {
  WdlScore best = WDL_LOSS;
  StateInfo st;
  const MoveList moves(pos);
  std::size_t searched = 0;

  for (Move m : moves) {
    if (!pos.is_capture(m) && (!zeroing_moves || type_of(pos.moved_piece(m)) != PAWN)) continue;
    ++searched;
    pos.do_move(m, st);
    const WdlScore v = -search(pos, result, false);
    pos.undo_move(m);
    if (*result == TB_PROBE_FAIL) return WDL_DRAW;
    if (v > best) {
      if (v >= WDL_WIN) {
        *result = TB_PROBE_ZEROING_BEST;
        return v;
      }
      best = v;
    }
  }

  const bool all_moves_searched = searched && searched == moves.size();
  if (!all_moves_searched) {
    const WdlScore v = probe_table_wdl(pos, result);
    if (*result == TB_PROBE_FAIL) return WDL_DRAW;
    if (v > best) {
      *result = TB_PROBE_OK;
      return v;
    }
  }
  *result = (best > WDL_DRAW || all_moves_searched) ? TB_PROBE_ZEROING_BEST : TB_PROBE_OK;
  return best;
}

}  // namespace

WdlScore probe_wdl(Position& pos, TbProbeResult* result) { return search(pos, result, false); }

int probe_dtz(Position& pos, TbProbeResult* result) {
  *result = TB_PROBE_OK;
  const WdlScore wdl = search(pos, result, true);
  if (*result == TB_PROBE_FAIL || wdl == WDL_DRAW) return 0;
  if (*result == TB_PROBE_ZEROING_BEST) return dtz_before_zeroing[wdl + 2];

  const int dtz = probe_table_dtz(pos, wdl, result);
  if (*result == TB_PROBE_FAIL) return 0;
  if (*result != TB_PROBE_OTHER_SIDE)
    return (dtz + 100 * (wdl == WDL_BLESSED_LOSS || wdl == WDL_CURSED_WIN)) * sign_of(wdl);

  // The table holds only the other side to move: one ply of search.
  int best = 0xFFFF;
  StateInfo st;
  for (Move m : MoveList(pos)) {
    const bool zeroing = is_zeroing(pos, m);
    pos.do_move(m, st);
    int x = zeroing ? -dtz_before_zeroing[search(pos, result, false) + 2] : -probe_dtz(pos, result);
    if (x == 1 && pos.checkers() && MoveList(pos).empty()) best = 1;  // a mating move
    if (!zeroing) x += sign_of(x);
    if (x < best && sign_of(x) == sign_of(wdl)) best = x;
    pos.undo_move(m);
    if (*result == TB_PROBE_FAIL) return 0;
  }
  return best == 0xFFFF ? -1 : best;
}

std::string probe_report(const Position& pos) {
  if (pos.count_all() > max_pieces() || pos.castling_rights()) return "";
  Position copy;
  StateInfo st;
  copy.set_from_fen(pos.fen(), pos.is_chess960(), st);
  TbProbeResult wdl_state = TB_PROBE_OK, dtz_state = TB_PROBE_OK;
  const int wdl = probe_wdl(copy, &wdl_state);
  const int dtz = probe_dtz(copy, &dtz_state);
  char line[64];
  std::snprintf(line, sizeof line, "\nTablebases WDL: %4d (%d)\nTablebases DTZ: %4d (%d)", wdl, int(wdl_state), dtz,
                int(dtz_state));
  return line;
}

}  // namespace Tarnwick::Tablebases
