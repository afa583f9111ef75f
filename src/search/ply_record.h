// One record of the search stack per ply. The history code reads the records
// of earlier plies (ss - 1 .. ss - 7), so the stack always keeps 7 records in
// front of the root.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "search/history.h"

namespace Tarnwick {

struct PlyRecord {
  Move* pv;                            // line buffer of this node (PV and root nodes)
  PieceToHistory* cont_table;          // continuation sub-table of the move made at this ply
  PieceToCorrection* cont_correction;  // continuation-correction sub-table of that move
  std::int32_t ply;
  Move current_move;
  Move excluded_move;
  Value static_eval;
  std::int32_t stat_score;
  std::int32_t move_count;
  bool in_check;
  bool tt_pv;
  bool tt_hit;
  bool on_prev_pv;
  std::int32_t cutoff_count;
  std::int32_t reduction;
  std::int32_t null_cutoffs;
};

}  // namespace Tarnwick
