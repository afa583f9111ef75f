/*
 * Ranks root moves by tablebase results and uses the same ranking to repair and lengthen a
 * principal variation. rank_root_by_tablebase tries distances first, falls back to plain outcomes,
 * sorts the moves and returns a TbConfig that tells the search whether it should still probe.
 * syzygy_extend_pv calls it once per ply on a temporary move list, playing moves on the caller's
 * position and undoing them all at the end. The helpers also undo each trial move before they can
 * return, so a failure leaves the position as it was.
 */
#include "search/tablebase_ranking.h"

#include <algorithm>
#include <chrono>
#include <list>

#include "core/movegen.h"
#include "core/position.h"
#include "platform/console.h"
#include "search/root_move.h"

namespace Tarnwick::Tablebases {

namespace {

// Whether the position or one before it since the last zeroing move was
// itself a repetition.
bool has_repeated(const Position& pos) {
  const StateInfo* st = pos.state();
  // Positions before the last zeroing or null move cannot recur, so the smaller counter limits the
  // walk. It stops once fewer than four plies remain, the least a repetition needs.
  int end = std::min(st->rule50, st->plies_from_null);
  while (st && end-- >= 4) {
    if (st->repetition) return true;
    st = st->previous;
  }
  return false;
}

// With bound 1 each nonzero rank is a full win or loss. Under the 50-move rule, ranks between 0
// and the bound get a small score: a win with dtz 120 and counter 0 has rank MAX_DTZ / 2 - 120,
// which gives 80 * PAWN_VALUE / 200, under half a pawn.
Value score_of_rank(int r, int bound) {
  if (r >= bound) return SCORE_TB_WIN;
  if (r > 0) return std::max(3, r - (MAX_DTZ / 2 - 200)) * PAWN_VALUE / 200;
  if (r == 0) return 0;
  if (r > -bound) return std::min(-3, r + (MAX_DTZ / 2 - 200)) * PAWN_VALUE / 200;
  return -SCORE_TB_WIN;
}

// Ranks by distance to zeroing; false when a table is missing or time ran out.
bool rank_by_dtz(Position& pos, std::vector<Search::RootMove>& root_moves, bool use_rule50, bool rank_dtz,
                 const std::function<bool()>& time_abort) {
  const int bound = use_rule50 ? MAX_DTZ / 2 - 100 : 1;
  const int cnt50 = pos.rule50_count();
  const bool rep = has_repeated(pos);
  TbProbeResult result = TB_PROBE_OK;
  StateInfo st;

  for (Search::RootMove& rm : root_moves) {
    const Move m = rm.pv[0];
    pos.do_move(m, st);
    int dtz;
    if (pos.rule50_count() == 0) {
      result = TB_PROBE_OK;
      // The move itself zeroed the counter, so only the outcome after it matters. The probe speaks
      // for the opponent, hence the minus sign; adding 2 maps -2..2 to indexes 0..4.
      dtz = dtz_before_zeroing[-probe_wdl(pos, &result) + 2];
    } else if ((use_rule50 && pos.is_draw(1)) || pos.state()->repetition < 0) {
      dtz = 0;  // a draw by the 50-move rule or a repetition in the game
    } else {
      dtz = -probe_dtz(pos, &result);
      // Counts the root move itself by stepping away from zero: a probe of -5 for the opponent
      // becomes 5, then 6.
      dtz = dtz > 0 ? dtz + 1 : dtz < 0 ? dtz - 1 : dtz;
    }
    if (pos.checkers() && dtz == 2 && MoveList(pos).empty()) dtz = 1;  // mate
    pos.undo_move(m);

    if (time_abort() || result == TB_PROBE_FAIL) return false;

    int r = 0;
    // Wins that surely fit the 50-move limit share the rank MAX_DTZ, less dtz when rank_dtz is
    // set. With dtz 10 and counter 20 the sum is 30, so the win is sure; an earlier repetition
    // lowers it to MAX_DTZ / 2 - 30. For losses the signs turn round, so a longer defence ranks
    // higher.
    if (dtz > 0)
      r = (dtz + cnt50 <= 99 && !rep) ? MAX_DTZ - (rank_dtz ? dtz : 0) : MAX_DTZ / 2 - (dtz + cnt50);
    else if (dtz < 0)
      r = (-dtz * 2 + cnt50 < 100) ? -MAX_DTZ - (rank_dtz ? dtz : 0) : -MAX_DTZ / 2 + (-dtz + cnt50);
    rm.tb_rank = r;
    rm.tb_score = score_of_rank(r, bound);
  }
  return true;
}

// Ranks by outcome only; false when a table is missing.
bool rank_by_wdl(Position& pos, std::vector<Search::RootMove>& root_moves, bool use_rule50) {
  StateInfo st;
  for (Search::RootMove& rm : root_moves) {
    const Move m = rm.pv[0];
    pos.do_move(m, st);
    TbProbeResult result = TB_PROBE_OK;
    int w = pos.is_draw(1) ? 0 : -probe_wdl(pos, &result);
    pos.undo_move(m);
    if (result == TB_PROBE_FAIL) return false;
    rm.tb_rank = wdl_to_rank[w + 2];
    // The rank above already uses the exact outcome; only the score treats wins and losses spoiled
    // by the 50-move rule as full ones.
    if (!use_rule50) w = w > 0 ? WDL_WIN : w < 0 ? WDL_LOSS : WDL_DRAW;
    rm.tb_score = wdl_to_score[w + 2];
  }
  return true;
}

}  // namespace

TbConfig rank_root_by_tablebase(const ProbeSettings& settings, Position& pos,
                                std::vector<Search::RootMove>& root_moves, bool rank_dtz,
                                const std::function<bool()>& time_abort) {
  TbConfig config;
  if (root_moves.empty()) return config;

  config.use_rule50 = settings.use_rule50;
  config.probe_depth = settings.probe_depth;
  config.cardinality = settings.probe_limit;
  // Probing beyond the largest table present is pointless, so the limit drops to that size and the
  // depth condition to 0.
  if (config.cardinality > max_pieces()) {
    config.cardinality = max_pieces();
    config.probe_depth = 0;
  }

  // Syzygy tables hold no positions with castling rights. The cardinality is returned as it is, so
  // it can still serve positions deeper in the search.
  if (config.cardinality < pos.count_all() || pos.castling_rights()) {
    for (Search::RootMove& rm : root_moves) rm.tb_rank = 0;
    return config;
  }

  // Small pawnless endings are ranked by distance even when not asked.
  if (!rank_dtz && !pos.pieces_by_type(PAWN)) {
    if (pos.count_all() == 3) rank_dtz = true;
    if (pos.count_all() == 4 && !pos.pieces_by_type(ROOK, QUEEN)) rank_dtz = true;
  }

  bool dtz_available = true;
  config.root_in_tb = rank_by_dtz(pos, root_moves, config.use_rule50, rank_dtz, time_abort);
  // A timeout must not start the second pass. Ranks left by an unfinished distance pass are
  // overwritten by rank_by_wdl or reset to 0 below.
  if (!config.root_in_tb && !time_abort()) {
    dtz_available = false;
    config.root_in_tb = rank_by_wdl(pos, root_moves, config.use_rule50);
  }

  if (config.root_in_tb) {
    // The sort must be stable: equal ranks keep their incoming order, which syzygy_extend_pv uses
    // as its tie-break.
    std::stable_sort(root_moves.begin(), root_moves.end(),
                     [](const Search::RootMove& a, const Search::RootMove& b) { return a.tb_rank > b.tb_rank; });
    // The search probes only when it must convert a win without distances.
    if (dtz_available || root_moves[0].tb_score <= 0) config.cardinality = 0;
  } else {
    for (Search::RootMove& rm : root_moves) rm.tb_rank = 0;
  }
  return config;
}

void syzygy_extend_pv(const Search::Settings& settings, const Search::LimitsType& limits, Position& pos,
                      Search::RootMove& root_move, Value& v) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const std::int64_t move_overhead = settings.time.move_overhead;
  const std::int64_t lines = std::int64_t(settings.multi_pv);
  const bool clock_control = limits.use_time_management() && settings.time.nodestime == 0;
  const std::function<bool()> time_abort = [&]() {
    if (!clock_control) return false;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // One line may use half the move overhead, and several lines share that half: with an overhead
    // of 10 ms, one line stops at 5 ms and two lines stop at 3 ms each.
    return elapsed * 2 * lines >= move_overhead;
  };
  const bool use_rule50 = settings.tablebases.use_rule50;
  std::list<StateInfo> states;  // addresses stay valid while the list grows
  std::vector<Move>& pv = root_move.pv;

  // The first move is kept unchecked. From here on ply equals the number of moves played on pos.
  pos.do_move(pv[0], states.emplace_back());
  std::size_t ply = 1;

  // Keep the PV only as far as it plays best tablebase moves.
  while (ply < pv.size()) {
    const Move m = pv[ply];
    std::vector<Search::RootMove> legal;
    for (Move lm : MoveList(pos)) legal.emplace_back(lm);
    const TbConfig config = rank_root_by_tablebase(settings.tablebases, pos, legal, false, time_abort);
    auto it = std::find(legal.begin(), legal.end(), m);
    // When no ranking was possible all ranks are 0, so any legal move passes and the line is kept.
    if (it == legal.end() || it->tb_rank != legal[0].tb_rank) break;

    pos.do_move(m, states.emplace_back());
    // A move that reaches a draw or repeats within the line is taken back, so the kept part ends
    // before it.
    if (config.root_in_tb && ((use_rule50 && pos.is_draw(int(ply) + 1)) ||
                              (pos.state()->repetition && pos.state()->repetition < int(ply) + 1))) {
      pos.undo_move(m);
      states.pop_back();
      break;
    }
    ++ply;
    if (config.root_in_tb && time_abort()) break;
  }
  // The PV now holds exactly the moves played on pos, which the undo loop at the end depends on.
  pv.resize(ply);

  // Extend it with the moves that convert fastest, preferring those that
  // leave the opponent few replies and no capture.
  while (!(use_rule50 && pos.is_draw(0)) && !time_abort()) {
    std::vector<Search::RootMove> legal;
    StateInfo st;
    for (Move m : MoveList(pos)) {
      Search::RootMove& rm = legal.emplace_back(m);
      pos.do_move(m, st);
      // Here tb_rank is only a temporary sort key: five quiet replies and one capture give -105.
      // The ranking call below overwrites it, but the order survives among equal ranks.
      for (Move reply : MoveList(pos)) rm.tb_rank -= pos.is_capture(reply) ? 100 : 1;
      pos.undo_move(m);
    }
    if (legal.empty()) break;  // mate
    std::stable_sort(legal.begin(), legal.end(),
                     [](const Search::RootMove& a, const Search::RootMove& b) { return a.tb_rank > b.tb_rank; });
    const TbConfig config = rank_root_by_tablebase(settings.tablebases, pos, legal, true, time_abort);
    // A cardinality above 0 means a winning root ranked by outcome only; without distances, the
    // chosen moves might make no progress.
    if (!config.root_in_tb || config.cardinality > 0) break;
    const Move best = legal[0].pv[0];
    pv.push_back(best);
    pos.do_move(best, states.emplace_back());
  }

  if (pos.is_draw(0)) v = SCORE_DRAW;

  // The states list must still be alive here, as pos refers to its records until the last move is
  // undone.
  for (auto it = pv.rbegin(); it != pv.rend(); ++it) pos.undo_move(*it);

  if (time_abort())
    sync_println("info string Syzygy based PV extension requires more time, increase Move Overhead as needed.");
}

}  // namespace Tarnwick::Tablebases
