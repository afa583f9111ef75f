// The main thread's report of the current principal variations: one full
// info record per multi-PV line.
#include <algorithm>
#include <string>

#include "search/search_info.h"
#include "search/tablebase_ranking.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "search/worker.h"

namespace Tarnwick::Search {

// Turns the main worker's sorted root moves into info records, passing them one at a time to the
// update callback. Node and tablebase counts come from the whole pool and are read once, so the
// records of one call agree on them. For each line a score is chosen first, then possibly replaced
// or extended by tablebases, and only then formatted, since the extension may rewrite the line.
void SearchManager::publish_pv(const Worker& worker, const ThreadPool& threads, const TranspositionTable& tt,
                               Depth depth) {
  const Settings& settings = threads.shared_state().settings;
  const Position& pos = worker.root_pos;
  const RootMoves& root_moves = worker.root_moves;

  const std::uint64_t nodes = threads.nodes_searched();
  // A root found in the tables adds one hit per root move: 5 hits in the search and 30 root moves
  // report 35.
  const std::uint64_t tb_hits = threads.tb_hits() + (worker.tb_config.root_in_tb ? root_moves.size() : 0);
  const std::size_t lines = std::min(settings.multi_pv, root_moves.size());
  const bool show_wdl = settings.show_wdl;

  for (std::size_t i = 0; i < lines; ++i) {
    const RootMove& rm = root_moves[i];
    // update_root_move resets the score to -SCORE_INFINITE when a later move fails low, so such a
    // line falls back to its previous score and line, shown one depth lower.
    const bool updated = rm.score != -SCORE_INFINITE;

    if (depth == 1 && i > 0 && !updated) continue;

    const Depth d = updated ? depth : std::max(1, depth - 1);
    Value v = updated ? rm.uci_score : rm.previous_score;
    if (v == -SCORE_INFINITE) v = SCORE_ZERO;

    // Scores beyond SCORE_TB_WIN in size stay as searched; the others give way to the root move's
    // table score.
    const bool tb = worker.tb_config.root_in_tb && std::abs(v) <= SCORE_TB_WIN;
    if (tb) v = rm.tb_score;

    // Tablebase and mate scores get their line corrected and extended through
    // the tables. The extension leaves the root position as it was; the root
    // move's line is the report's to rewrite.
    if (updated && std::abs(v) >= SCORE_TB_BOUND && std::abs(v) <= SCORE_TB_WIN &&
        (!(rm.score_lowerbound || rm.score_upperbound) || tb))
      Tablebases::syzygy_extend_pv(settings, worker.limits, const_cast<Position&>(pos), const_cast<RootMove&>(rm), v);

    std::string pv;
    for (Move m : updated ? rm.pv : rm.previous_pv) {
      if (!pv.empty()) pv += ' ';
      pv += format_move(m, pos.is_chess960());
    }

    const std::string wdl = show_wdl ? wdl_text(v, pos) : std::string();
    // The flags describe this iteration's searched score, so they don't apply to a table score or
    // a previous one.
    const char* bound = tb || !updated       ? ""
                        : rm.score_lowerbound ? "lowerbound"
                        : rm.score_upperbound ? "upperbound"
                                              : "";

    // At least 1 ms, because the node rate divides by it: 5000 nodes in 0 ms report 5000000 per
    // second.
    const std::uint64_t time_ms = std::uint64_t(std::max<std::int64_t>(1, now_ms() - tm.start()));
    InfoFull info{d,
                  make_score(v, pos),
                  rm.sel_depth,
                  i + 1,
                  wdl,
                  bound,
                  time_ms,
                  nodes,
                  nodes * 1000 / time_ms,
                  tb_hits,
                  pv,
                  tt.hashfull(0)};
    if (updates.on_full_info) updates.on_full_info(info);
  }
}

}  // namespace Tarnwick::Search
