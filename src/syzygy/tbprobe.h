// Tablebase probing for the search: exact win/draw/loss outcomes with
// captures and en passant resolved, distances to the next zeroing move, and
// the lookups of the values stored in the table files.
#pragma once

#include <cstdint>
#include <string>

#include "core/types.h"

namespace Tarnwick {
class Position;
}

namespace Tarnwick::Tablebases {

enum WdlScore : int {
  WDL_LOSS = -2,          // loss
  WDL_BLESSED_LOSS = -1,  // loss that the 50-move rule turns into a draw
  WDL_DRAW = 0,
  WDL_CURSED_WIN = 1,     // win that the 50-move rule spoils
  WDL_WIN = 2,
};

enum TbProbeResult : int {
  TB_PROBE_FAIL = 0,          // a needed table is missing
  TB_PROBE_OK = 1,
  TB_PROBE_OTHER_SIDE = -1,   // the DTZ table holds only the other side to move
  TB_PROBE_ZEROING_BEST = 2,  // the best move of the capture search zeroes the 50-move counter
};

constexpr WdlScore operator-(WdlScore w) { return WdlScore(-int(w)); }

// Indexed by WdlScore + 2.
constexpr int dtz_before_zeroing[5] = {-1, -101, 0, 101, 1};
constexpr Value wdl_to_score[5] = {-SCORE_TB_WIN, -2, 0, 2, SCORE_TB_WIN};

// Ranks of root moves: +-MAX_DTZ for the best wins/losses, shifted by the
// distance when ranking by DTZ.
constexpr int MAX_DTZ = 1 << 18;
constexpr int wdl_to_rank[5] = {-MAX_DTZ, -MAX_DTZ + 101, 0, MAX_DTZ - 101, MAX_DTZ};

// What the user chose: the 50-move rule, from which depth the search probes
// and up to how many pieces.
struct ProbeSettings {
  bool use_rule50 = true;
  std::int32_t probe_depth = 1;
  std::int32_t probe_limit = 7;
};

// How the search uses the tables, as decided by the root ranking.
struct TbConfig {
  std::int32_t cardinality = 0;  // probe positions with at most this many pieces; 0: never
  bool root_in_tb = false;
  bool use_rule50 = false;
  std::int32_t probe_depth = 0;
};

// (Re)initialises the table registry from a list of directories separated by
// ';' or ':'; prints how many files were found unless the list is empty.
void init_tablebases(const std::string& paths);

// Largest piece count (kings included) of a material with a WDL file.
int max_pieces();

// Value stored in the WDL table for the position (-2..2). Sets *result to
// TB_PROBE_FAIL when no table exists for the material.
WdlScore probe_table_wdl(const Position& pos, TbProbeResult* result);
// Distance stored in the DTZ table, given the position's WDL outcome; sets
// TB_PROBE_OTHER_SIDE when the table only holds the other side to move.
int probe_table_dtz(const Position& pos, WdlScore wdl, TbProbeResult* result);

// Outcome with captures resolved; the caller sets *result to TB_PROBE_OK.
WdlScore probe_wdl(Position& pos, TbProbeResult* result);
// Signed plies to the next zeroing move (positive when the side to move
// wins, 0 for draws and failures).
int probe_dtz(Position& pos, TbProbeResult* result);

// The lines the board display adds when the tables cover the position (and no
// castling right is left): the WDL and DTZ probe results of a copy of it,
// each after a line break. Empty otherwise.
std::string probe_report(const Position& pos);

}  // namespace Tarnwick::Tablebases
