// Tablebase ranking of root moves before a search, and the correction and
// extension of a principal variation through tablebase moves for output. The
// probes are the syzygy library's; what to make of them at the root is the
// search's business, so this lives here.
#pragma once

#include <functional>
#include <vector>

#include "core/types.h"
#include "search/limits.h"
#include "search/settings.h"
#include "syzygy/tbprobe.h"

namespace Tarnwick {
class Position;
namespace Search {
struct RootMove;
}
}  // namespace Tarnwick

namespace Tarnwick::Tablebases {

// Fills tb_rank and tb_score of every root move and sorts them best first
// when the root is in the tables. time_abort is polled between moves.
TbConfig rank_root_by_tablebase(const ProbeSettings& settings, Position& pos,
                                std::vector<Search::RootMove>& root_moves, bool rank_dtz,
                                const std::function<bool()>& time_abort);

// Cuts the root move's PV where it leaves the best tablebase moves and
// extends it with them; a line that ends drawn sets v to 0. The position is
// returned unchanged.
void syzygy_extend_pv(const Search::Settings& settings, const Search::LimitsType& limits, Position& pos,
                      Search::RootMove& root_move, Value& v);

}  // namespace Tarnwick::Tablebases
