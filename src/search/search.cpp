// The alpha-beta search of a worker: principal-variation search with its
// pruning, extension and reduction rules, and the quiescence search at its
// leaves. Nothing here allocates: move lists, line buffers and the move
// selector live on the call stack.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/bitboard.h"
#include "core/movegen.h"
#include "core/position.h"
#include "search/history.h"
#include "search/movepick.h"
#include "search/ply_record.h"
#include "search/search_info.h"
#include "search/tt.h"
#include "search/worker.h"
#include "nnue/evaluate.h"
#include "syzygy/tbprobe.h"

namespace Tarnwick::Search {

namespace {

constexpr Value NON_DECISIVE_MAX = SCORE_TB_BOUND - 1;  // 31506

constexpr bool is_decisive(Value v) { return v >= SCORE_TB_BOUND || v <= -SCORE_TB_BOUND; }

Value clamp_eval(int v) { return std::clamp(v, -NON_DECISIVE_MAX, NON_DECISIVE_MAX); }

// Base reduction factors, by depth and by move number.
struct ReductionTables {
  int by_depth[256];
  int by_move[256];

  constexpr ReductionTables() : by_depth(), by_move() {
    constexpr int depth_head[42] = {0,  8,  17, 24, 30, 35, 38, 41, 44, 46, 48, 50, 51, 52,
                                    53, 54, 55, 56, 56, 57, 58, 58, 59, 59, 59, 60, 60, 60,
                                    61, 61, 61, 62, 62, 62, 62, 62, 63, 63, 63, 63, 63, 63};
    for (int i = 0; i < 42; ++i) by_depth[i] = depth_head[i];
    for (int i = 42; i < 256; ++i)
      by_depth[i] = i <= 49 ? 64 : i <= 61 ? 65 : i <= 80 ? 66 : i <= 114 ? 67 : i <= 198 ? 68 : 69;

    // (value, first move number with that value)
    constexpr int steps[][2] = {
        {0, 0},     {17, 2},    {26, 3},    {32, 4},    {37, 5},    {41, 6},    {44, 7},    {47, 8},
        {49, 9},    {51, 10},   {53, 11},   {55, 12},   {57, 13},   {59, 14},   {60, 15},   {61, 16},
        {63, 17},   {64, 18},   {65, 19},   {66, 20},   {67, 21},   {68, 22},   {69, 23},   {70, 24},
        {71, 25},   {72, 26},   {73, 27},   {74, 29},   {75, 30},   {76, 31},   {77, 33},   {78, 34},
        {79, 36},   {80, 38},   {81, 39},   {82, 41},   {83, 43},   {84, 45},   {85, 47},   {86, 49},
        {87, 52},   {88, 54},   {89, 57},   {90, 59},   {91, 62},   {92, 65},   {93, 68},   {94, 71},
        {95, 74},   {96, 78},   {97, 82},   {98, 85},   {99, 89},   {100, 94},  {101, 98},  {102, 103},
        {103, 107}, {104, 112}, {105, 118}, {106, 123}, {107, 129}, {108, 135}, {109, 141}, {110, 148},
        {111, 155}, {112, 162}, {113, 169}, {114, 177}, {115, 185}, {116, 194}, {117, 203}, {118, 213},
        {119, 223}, {120, 233}, {121, 244}, {122, 255}};
    constexpr int step_count = int(sizeof(steps) / sizeof(steps[0]));
    for (int k = 0; k < step_count; ++k) {
      const int end = k + 1 < step_count ? steps[k + 1][1] : 256;
      for (int i = steps[k][1]; i < end; ++i) by_move[i] = steps[k][0];
    }
  }
};

constexpr ReductionTables REDUCTIONS;
static_assert(REDUCTIONS.by_depth[41] == 63 && REDUCTIONS.by_depth[42] == 64 && REDUCTIONS.by_depth[255] == 69);
static_assert(REDUCTIONS.by_move[1] == 0 && REDUCTIONS.by_move[28] == 73 && REDUCTIONS.by_move[255] == 122);

// The line of a PV node: the move followed by the child's line.
void update_pv(Move* pv, Move m, const Move* child) {
  *pv++ = m;
  if (child)
    while (*child != MOVE_NONE) *pv++ = *child++;
  *pv = MOVE_NONE;
}

}  // namespace

Value Worker::evaluate(const Position& pos) {
  return Eval::evaluate(*network, pos, accumulators, refresh_cache, optimism[pos.side_to_move()]);
}

bool Worker::is_shuffling(Move m, const PlyRecord* ss, const Position& pos) const {
  if (pos.is_tactical(m) || pos.rule50_count() <= 9 || pos.state()->plies_from_null <= 5 || ss->ply < 20)
    return false;
  return m.from_sq() == (ss - 2)->current_move.to_sq() &&
         (ss - 2)->current_move.from_sq() == (ss - 4)->current_move.to_sq();
}

void Worker::make_move(Position& pos, Move m, StateInfo& st, bool gives_check, bool capture, PlyRecord* ss) {
  const Square from = m.from_sq(), to = m.to_sq();
  const Piece moved = pos.moved_piece(m);
  const Piece captured = pos.piece_on(to);

  // Prefetch the child's bucket with an approximate key (castling, en passant
  // and promotion terms ignored) and the correction entries it reads first.
  Key child_key = pos.key() ^ side_key ^ piece_square_keys[moved][from] ^ piece_square_keys[moved][to];
  if (captured != NO_PIECE) child_key ^= piece_square_keys[captured][to];
  const bool resets_fifty_move_counter = captured != NO_PIECE || type_of(moved) == PAWN;
  child_key ^= fifty_move_key_adjustment(resets_fifty_move_counter ? 0 : pos.rule50_count() + 1);
  tt.prefetch(child_key);
  __builtin_prefetch(&(*(ss - 1)->cont_correction)[moved][to]);
  __builtin_prefetch(&(*(ss - 3)->cont_correction)[moved][to]);
  __builtin_prefetch(&(*(ss - 5)->cont_correction)[moved][to]);

  count_node();
  BoardChange& change = accumulators.push(pos);
  pos.do_move(m, st, gives_check, change, histories.shared);
  ss->current_move = m;
  ss->cont_table = histories.continuation_table(ss->in_check, capture, moved, to);
  ss->cont_correction = histories.continuation_correction_table(moved, to);
}

void Worker::unmake_move(Position& pos, Move m) {
  pos.undo_move(m);
  accumulators.pop();
}

template <Worker::NodeKind nt>
Value Worker::search(Position& pos, PlyRecord* ss, Value alpha, Value beta, Depth depth, bool cut_node) {
  constexpr bool PvNode = nt != NON_PV;
  constexpr bool Root = nt == ROOT;
  const bool all_node = !PvNode && !cut_node;

  // Entry
  if (depth < 1) return quiescence<(PvNode ? PV : NON_PV)>(pos, ss, alpha, beta);
  depth = std::min(depth, 245);

  if (!Root && alpha < 0 && pos.upcoming_repetition(ss->ply)) {
    alpha = value_draw();
    if (alpha >= beta) return alpha;
  }

  Move pv[PLY_MAX + 1];
  StateInfo st;
  const Color us = pos.side_to_move();
  const Depth depth_in = depth;

  ss->in_check = pos.checkers() != 0;
  const bool prior_capture = pos.captured_piece() != NO_PIECE;
  ss->move_count = 0;
  if (Root)
    ss->on_prev_pv = true;
  else
    ss->on_prev_pv = (ss - 1)->on_prev_pv && ss->ply - 1 < prev_best_len &&
                     (ss - 1)->current_move == prev_best_line[ss->ply - 1];

  if (is_main() && manager->time_check_due()) check_time();

  if (PvNode && sel_depth < ss->ply + 1) sel_depth = ss->ply + 1;

  if (!Root) {
    if (stopped() || pos.is_draw(ss->ply) || ss->ply > PLY_MAX - 1)
      return (ss->ply > PLY_MAX - 1 && !ss->in_check) ? evaluate(pos) : value_draw();

    alpha = std::max(mated_in(ss->ply), alpha);
    beta = std::min(mate_in(ss->ply + 1), beta);
    if (alpha >= beta) return alpha;
  }

  const Move prev_move = (ss - 1)->current_move;
  const Square prev_sq = prev_move.is_ok() ? prev_move.to_sq() : NO_SQUARE;
  ss->stat_score = 0;
  const int prior_reduction = (ss - 1)->reduction;
  (ss - 1)->reduction = 0;
  (ss + 1)->null_cutoffs = 0;
  (ss + 2)->cutoff_count = 0;

  const int corr = histories.correction_sum(pos, ss);
  const Move excluded = ss->excluded_move;

  Value best_value = -SCORE_INFINITE;
  Value max_value = SCORE_INFINITE;

  // Table probe
  const Key key = pos.table_key();
  auto [tt_hit, tt_data, tt_writer] = tt.probe(key);
  ss->tt_hit = tt_hit;
  const Value tt_value = tt_hit ? value_from_table(tt_data.value, ss->ply, pos.rule50_count()) : SCORE_NONE;
  const Move tt_move = Root ? root_moves[pv_idx].pv[0] : tt_hit ? tt_data.move : MOVE_NONE;
  if (!excluded) ss->tt_pv = PvNode || (tt_hit && tt_data.is_pv);
  const bool tt_capture = tt_move != MOVE_NONE && pos.is_tactical(tt_move);

  // Static evaluation
  Value raw_eval, eval;
  if (ss->in_check) {
    raw_eval = SCORE_NONE;
    ss->static_eval = eval = (ss - 2)->static_eval;
  } else if (excluded) {
    raw_eval = eval = ss->static_eval;
  } else if (tt_hit) {
    raw_eval = tt_data.eval;
    if (raw_eval == SCORE_NONE) raw_eval = evaluate(pos);
    ss->static_eval = eval = clamp_eval(raw_eval + corr / 131072);
    if (tt_value != SCORE_NONE && (tt_data.bound & (tt_value > eval ? BOUND_LOWER : BOUND_UPPER))) eval = tt_value;
  } else {
    raw_eval = evaluate(pos);
    ss->static_eval = eval = clamp_eval(raw_eval + corr / 131072);
    tt_writer.save(key, SCORE_NONE, ss->tt_pv, BOUND_NONE, -2, MOVE_NONE, raw_eval, tt.generation());
  }
  bool improving = ss->static_eval > (ss - 2)->static_eval;
  const bool opponent_worsening = ss->static_eval > -(ss - 1)->static_eval;

  // Hindsight depth adjustment from the parent's reduction
  {
    const int s = ss->static_eval + (ss - 1)->static_eval;
    if (prior_reduction >= 3 && s <= 0)
      depth++;
    else if (prior_reduction >= 2 && depth_in != 1 && s > 166)
      depth--;
  }

  // Table cutoff
  if (!PvNode && !excluded && tt_value != SCORE_NONE && tt_data.depth > depth - (tt_value <= beta ? 1 : 0)) {
    if (!(tt_data.bound & (tt_value >= beta ? BOUND_LOWER : BOUND_UPPER))) {
      if (depth > 5) tt_writer.lower_depth();
    } else if ((tt_value >= beta) == cut_node || depth > 4) {
      if (tt_move && tt_value >= beta) {
        if (!tt_capture) histories.update_quiet_stats(pos, ss, tt_move, 131 * depth);
        if (prev_sq != NO_SQUARE && (ss - 1)->move_count <= 4 && !prior_capture)
          WorkerHistories::update_continuation_stats(ss - 1, pos.piece_on(prev_sq), prev_sq, -2210);
      }
      if (pos.rule50_count() <= 95) {
        if (depth <= 6 || !tt_move || is_decisive(tt_value) || !pos.is_legal_move(tt_move)) return tt_value;
        pos.do_move(tt_move, st);
        auto [child_hit, child_data, child_writer] = tt.probe(pos.table_key());
        (void)child_hit;
        (void)child_writer;
        pos.undo_move(tt_move);
        if (child_data.value == SCORE_NONE || (-child_data.value >= beta) == (tt_value >= beta))
          return tt_value;
      }
    }
  }

  // Tablebase probe
  if (!Root && !excluded && tb_config.cardinality) {
    const int piece_count = pos.count_all();
    if (piece_count <= tb_config.cardinality &&
        (piece_count < tb_config.cardinality || depth >= tb_config.probe_depth) && pos.rule50_count() == 0 &&
        !pos.castling_rights()) {
      Tablebases::TbProbeResult result = Tablebases::TB_PROBE_OK;
      const Tablebases::WdlScore wdl = Tablebases::probe_wdl(pos, &result);
      if (is_main()) manager->calls_count = 0;
      if (result != Tablebases::TB_PROBE_FAIL) {
        tb_hits.store(tb_hits.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        const int d = tb_config.use_rule50 ? 1 : 0;
        Value value;
        Bound b;
        if (int(wdl) < -d) {
          value = ss->ply - SCORE_TB_WIN;
          b = BOUND_UPPER;
        } else if (int(wdl) > d) {
          value = SCORE_TB_WIN - ss->ply;
          b = BOUND_LOWER;
        } else {
          value = 2 * d * int(wdl);
          b = BOUND_EXACT;
        }
        if (b == BOUND_EXACT || (b == BOUND_LOWER ? value >= beta : value <= alpha)) {
          tt_writer.save(key, value_to_table(value, ss->ply), ss->tt_pv, b, std::min(depth + 6, 245), MOVE_NONE,
                         SCORE_NONE, tt.generation());
          return value;
        }
        if (PvNode) {
          if (b == BOUND_LOWER) {
            best_value = value;
            alpha = std::max(alpha, best_value);
          } else
            max_value = value;
        }
      }
    }
  }

  // Bonus for the opponent's previous quiet move
  if (!ss->in_check && prev_move.is_ok() && !(ss - 1)->in_check && !prior_capture) {
    const int x = std::clamp(60 - (ss->static_eval + (ss - 1)->static_eval), -129, 254);
    gravity_update(histories.quiet[opponent(us)][prev_move.raw()], 11 * x, QUIET_HISTORY_BOUND);
    const Piece prev_piece = pos.piece_on(prev_sq);
    if (!tt_hit && type_of(prev_piece) != PAWN && prev_move.kind() != PROMOTION)
      gravity_update(histories.shared->pawn_row(pos.pawn_key())[prev_piece][prev_sq], 13 * x, PAWN_HISTORY_BOUND);
  }

  bool skip_reverse_futility = false;

  // Razoring
  if (all_node && !ss->in_check && eval < alpha - 342 * depth) {
    if (!root_lopsided) return quiescence<NON_PV>(pos, ss, alpha, beta);
    skip_reverse_futility = true;
  }

  // Reverse futility pruning
  if (!ss->tt_pv && !ss->in_check && !skip_reverse_futility && depth < (root_lopsided ? 6 : 19) && eval >= beta &&
      (!tt_move || tt_capture) && eval <= NON_DECISIVE_MAX && beta >= -NON_DECISIVE_MAX) {
    const int m = std::min(4 * depth + 45, 85) - 20 * !ss->tt_hit;
    const int margin = m * depth - (2789 * improving + 335 * opponent_worsening) * m / 1024 + std::abs(corr) / 198435;
    if (eval - margin >= beta) return (363 * eval + 661 * beta) / 1024;
  }

  // Null-move search
  if (!PvNode && cut_node && !ss->in_check &&
      ss->static_eval + 50 * ss->null_cutoffs > beta - 13 * depth + 364 - (improving ? 47 : 0) && !excluded &&
      sel_depth + 4 >= root_depth && pos.non_pawn_material(us) && ss->ply >= nmp_min_ply && beta >= -2000) {
    int R = int(3.6 * std::log(double(depth))) + std::max(0, (ss->static_eval - beta) / 256) + 3 -
            int(thread_idx & 1);
    if (root_lopsided) R -= R / 2;

    ss->current_move = MOVE_NULL;
    ss->cont_table = histories.continuation_sentinel();
    ss->cont_correction = histories.continuation_correction_sentinel();
    pos.do_null_move(st);
    const Value v = -search<NON_PV>(pos, ss + 1, -beta, -beta + 1, depth - R, false);
    pos.undo_null_move();

    if (v >= beta && v <= NON_DECISIVE_MAX) {
      if (nmp_min_ply || depth <= 15) {
        ss->null_cutoffs++;
        return v;
      }
      // Verification search with null moves disabled for the first plies.
      nmp_min_ply = ss->ply + 3 * (depth - R) / 4;
      const Value w = search<NON_PV>(pos, ss, beta - 1, beta, depth - R, false);
      nmp_min_ply = 0;
      if (w >= beta) {
        ss->null_cutoffs++;
        return v;
      }
    }
  }

  improving = improving || ss->static_eval >= beta;

  // Internal iterative reduction
  if (!all_node && !ss->on_prev_pv && depth > 5 && !tt_move) depth--;

  // ProbCut
  const Value probcut_beta = beta + 241 - 64 * improving;
  if (!ss->in_check && !is_decisive(beta) && depth > 2 && (tt_value == SCORE_NONE || tt_value >= probcut_beta)) {
    const Depth pc_depth = improving ? depth - 5 : depth - 3;
    MoveSelector mp(pos, tt_move, probcut_beta - ss->static_eval, &histories.capture);
    Move m;
    while ((m = mp.next_move()) != MOVE_NONE) {
      if (m == excluded) continue;
      make_move(pos, m, st, pos.gives_check(m), pos.is_tactical(m), ss);
      Value v = -quiescence<NON_PV>(pos, ss + 1, -probcut_beta, -probcut_beta + 1);
      if (v >= probcut_beta && pc_depth > 0)
        v = -search<NON_PV>(pos, ss + 1, -probcut_beta, -probcut_beta + 1, pc_depth, !cut_node);
      unmake_move(pos, m);
      if (v >= probcut_beta) {
        tt_writer.save(key, value_to_table(v, ss->ply), ss->tt_pv, BOUND_LOWER, pc_depth + 1, m, raw_eval,
                       tt.generation());
        return v - (probcut_beta - beta);
      }
    }
  }

  // Table lower-bound shortcut
  if ((tt_data.bound & BOUND_LOWER) && tt_data.depth >= depth - 4 && tt_value >= beta + 428 &&
      !is_decisive(tt_value) && !is_decisive(beta) && !root_lopsided)
    return beta + 428;

  // Move loop
  const PieceToHistory* cont_hist[6] = {(ss - 1)->cont_table, (ss - 2)->cont_table, (ss - 3)->cont_table,
                                        (ss - 4)->cont_table, (ss - 5)->cont_table, (ss - 6)->cont_table};
  MoveSelector mp(pos, tt_move, depth, &histories.quiet, &histories.early_ply, &histories.capture, cont_hist,
                  histories.shared, ss->ply);

  SearchedMoves quiets_searched, captures_searched;
  const int c1 = std::abs(corr) / 198368;
  const int c2 = std::abs(corr) / 26310;
  const auto& pawn_row = histories.shared->pawn_row(pos.pawn_key());

  Move best_move = MOVE_NONE;
  int move_count = 0;
  bool cutoff = false;
  Value value = best_value;
  Move m;

  while ((m = mp.next_move()) != MOVE_NONE) {
    if (m == excluded) continue;
    if (Root && std::find(root_moves.begin() + pv_idx, root_moves.begin() + pv_last, m) ==
                    root_moves.begin() + pv_last)
      continue;

    ss->move_count = ++move_count;

    // The child's line is read only after a PV search of this very move.
    if (PvNode) {
      pv[0] = MOVE_NONE;
      (ss + 1)->pv = pv;
    }

    if (Root && is_main() && nodes.load(std::memory_order_relaxed) > 10000000) {
      const std::string text = format_move(m, pos.is_chess960());
      manager->updates.on_iteration(InfoCurrMove{depth_in, text, std::uint64_t(move_count + pv_idx)});
    }

    const bool capture = pos.is_tactical(m);
    const Piece moved = pos.moved_piece(m);
    const Square to = m.to_sq();
    const bool gives_check = pos.gives_check(m);
    Depth new_depth = depth - 1;
    int extension = 0;

    const int R = REDUCTIONS.by_depth[depth] * REDUCTIONS.by_move[move_count];
    int r = R + (improving ? 0 : R * 197 / 512) + (PvNode ? 1365 : ss->tt_pv ? 1877 : 948);

    // Shallow-depth pruning
    if (!Root && best_value >= -NON_DECISIVE_MAX && pos.non_pawn_material(us)) {
      if (move_count >= (improving ? depth * depth + 3 : (depth * depth + 3) / 2)) {
        mp.skip_quiets();
        if (!PvNode) mp.remove_remaining_quiets();
      }

      const int lmr_depth = new_depth - r / 1024;

      if (capture || gives_check) {
        const Piece captured = pos.piece_on(to);
        const int ch = histories.capture[moved][to][type_of(captured)];
        if (!gives_check && lmr_depth <= 7 &&
            ss->static_eval + 234 + 247 * lmr_depth + piece_value[captured] + 134 * ch / 1024 <= alpha)
          continue;
        if (!(alpha < 0 && piece_value[moved] == pos.non_pawn_material(us)) &&
            !pos.see_ge(m, -(177 * depth + 34 * ch / 1024)))
          continue;
      } else if (!PvNode || !ss->on_prev_pv) {
        int h = (*cont_hist[0])[moved][to] + (*cont_hist[1])[moved][to] + pawn_row[moved][to];
        if (h < -4136 * depth) continue;
        h += 69 * histories.quiet[us][m.raw()] / 32;
        const int k = std::min(depth, 16) - 8;
        const int L = lmr_depth + h / (7 * k * k + 3000);
        if (!ss->in_check && L <= 11) {
          const int fv = ss->static_eval + 119 * L + (ss->static_eval > alpha ? 90 : 0) + 164;
          if (fv <= alpha) {
            if (fv <= NON_DECISIVE_MAX) best_value = std::max(best_value, fv);
            continue;
          }
        }
        const int l = std::max(L, 0);
        if (!pos.see_ge(m, -23 * l * l)) continue;
      }
    }

    // Singular extension
    if (!Root && m == tt_move && !excluded && depth > (ss->tt_pv ? 6 : 5) && !is_decisive(tt_value) &&
        (tt_data.bound & BOUND_LOWER) && tt_data.depth >= depth - 3 && !is_shuffling(m, ss, pos) &&
        !root_lopsided) {
      const Value singular_beta =
          PvNode ? tt_value - 59 * depth / 63 : tt_value - (66 * ss->tt_pv + 59) * depth / 63;
      const Depth singular_depth = new_depth / 2;

      ss->excluded_move = m;
      value = search<NON_PV>(pos, ss, singular_beta - 1, singular_beta, singular_depth, PvNode ? false : cut_node);
      ss->excluded_move = MOVE_NONE;

      if (value < singular_beta) {
        const int p = ss->ply > root_depth;
        const int q = !tt_capture;
        const int B = (PvNode ? 349 : 70) + 81 * ss->tt_pv - 188 * q - c1 - 43 * p;
        const int A = (PvNode ? 202 : -2) - 152 * q - c1 - 38 * p - histories.tt_move_history * 1175 / 114178;
        extension = 1 + (value < singular_beta - A) + (value < singular_beta - B);
        depth++;
        new_depth += extension;
      } else if (!is_decisive(value) && value >= beta) {
        gravity_update(histories.tt_move_history, std::max(-110 * depth - 421, -8192), TT_MOVE_HISTORY_BOUND);
        if (!ss->in_check && ss->static_eval < value)
          histories.update_correction_stats(pos, ss, std::min((value - ss->static_eval) * 664 >> 10, 256));
        return value;
      } else if (tt_value >= beta || (!PvNode && cut_node)) {
        extension = -3;
        new_depth = depth - 4;
      }
    }

    // Make the move
    const std::uint64_t nodes_before = nodes.load(std::memory_order_relaxed);
    make_move(pos, m, st, gives_check, capture, ss);

    // Reduction adjustments
    if (ss->tt_pv) {
      if (PvNode)
        r -= (tt_data.depth >= depth ? 816 : 0) + (tt_value > alpha ? 4912 : 4027);
      else
        r -= (tt_data.depth >= depth ? 816 + 940 * cut_node : 0) + (tt_value > alpha ? 3908 : 3023);
    }
    r += 697 - 65 * move_count - c2;
    if (!PvNode && cut_node) r += 4026 + (tt_move ? 0 : 933);
    if (tt_capture) r += 1079;
    if ((ss + 1)->cutoff_count > 1)
      r += ((ss + 1)->cutoff_count == 2 ? 264 : 1359) + (all_node ? 1138 : 0);
    else if (m == tt_move)
      r -= 2179;

    if (capture) {
      const Piece captured = pos.captured_piece();
      ss->stat_score = histories.capture[moved][to][type_of(captured)] + piece_value[captured] * 873 / 128;
    } else {
      ss->stat_score = (2252 * histories.quiet[us][m.raw()] + 1126 * (*cont_hist[0])[moved][to] +
                        1093 * (*cont_hist[1])[moved][to]) /
                       1024;
    }
    r -= ss->stat_score * 439 / 4096;
    if (!capture && !is_decisive(alpha)) r += 3 * std::clamp(alpha - eval, -64, 96);
    if (all_node) r += r * 276 / (256 * depth + 268);
    if (root_lopsided && r > 0) r += gives_check ? -(r / 4) : r / 4;

    // Search the move
    if (move_count > 1 && depth >= 2) {
      Depth d = std::max(1, new_depth + std::min(2 * (ss->ply < 2 * root_depth), -r / 1024));
      if (PvNode) d += 1;
      ss->reduction = new_depth - d;
      value = -search<NON_PV>(pos, ss + 1, -(alpha + 1), -alpha, d, true);
      ss->reduction = 0;
      if (value > alpha) {
        new_depth += (d < new_depth && value > best_value + 53) - (value <= best_value + 7);
        if (d < new_depth) value = -search<NON_PV>(pos, ss + 1, -(alpha + 1), -alpha, new_depth, !cut_node);
        WorkerHistories::update_continuation_stats(ss, moved, to, 1334);
      }
    } else if (!PvNode || move_count > 1) {
      if (!tt_move) r += 1127;
      value = -search<NON_PV>(pos, ss + 1, -(alpha + 1), -alpha,
                              new_depth - (r > 5234) - (new_depth > 2 && r > 5487), !cut_node);
    }

    if (PvNode && (move_count == 1 || value > alpha)) {
      pv[0] = MOVE_NONE;
      (ss + 1)->pv = pv;
      if (m == tt_move && (tt_data.depth > 1 || (is_decisive(tt_value) && tt_data.depth > 0)))
        new_depth = std::max(new_depth, 1);
      value = -search<PV>(pos, ss + 1, -beta, -alpha, new_depth, false);
    }

    // Take the move back
    unmake_move(pos, m);
    if (stopped()) return 0;

    if (Root) {
      RootMove& rm = *std::find(root_moves.begin(), root_moves.end(), m);
      const std::uint64_t spent = nodes.load(std::memory_order_relaxed) - nodes_before;
      const std::uint64_t old = rm.effort;
      rm.effort += spent;
      const std::int64_t x = std::int64_t(spent * 64 / (2 * spent + 3 * (old ? old : 1)));
      const int w = int(std::clamp<std::int64_t>(x, 12, 24));
      const int w2 = int(std::clamp<std::int64_t>(x, 12, 16));
      const std::int64_t v = value;
      rm.average_score =
          rm.average_score == -SCORE_INFINITE ? value : Value(((32 - w) * std::int64_t(rm.average_score) + w * v) >> 5);
      rm.mean_squared_score =
          rm.mean_squared_score == -SCORE_INFINITE * SCORE_INFINITE
              ? std::int32_t(v * std::abs(v))
              : std::int32_t((w2 * v * std::abs(v) + (32 - w2) * std::int64_t(rm.mean_squared_score)) >> 5);

      if (move_count == 1 || value > alpha) {
        rm.score = rm.uci_score = value;
        rm.sel_depth = sel_depth;
        rm.score_lowerbound = rm.score_upperbound = false;
        if (value >= beta) {
          rm.score_lowerbound = true;
          rm.uci_score = beta;
        } else if (move_count == 1 && value <= alpha) {
          rm.score_upperbound = true;
          rm.uci_score = alpha;
        }
        rm.pv.resize(1);
        for (const Move* p = (ss + 1)->pv; p && *p != MOVE_NONE; ++p) rm.pv.push_back(*p);
        if (move_count > 1 && pv_idx == 0)
          best_move_changes.store(best_move_changes.load(std::memory_order_relaxed) + 1,
                                  std::memory_order_relaxed);
      } else
        rm.score = -SCORE_INFINITE;
    }

    // Best-move update
    const int inc = (value == best_value && ss->ply + 2 >= root_depth &&
                     (nodes.load(std::memory_order_relaxed) & 14) == 0 && std::abs(value) <= NON_DECISIVE_MAX - 1);
    if (value + inc > best_value) {
      best_value = value;
      if (value + inc > alpha) {
        best_move = m;
        if (PvNode) update_pv(ss->pv, m, (ss + 1)->pv);
        if (value >= beta) {
          if (PvNode || extension < 2) ss->cutoff_count++;
          if (!is_decisive(value) && !is_decisive(alpha)) best_value = (value * depth + beta) / (depth + 1);
          cutoff = true;
          break;
        }
        if (depth >= 4 && depth <= 11 && !is_decisive(value)) depth -= 3;
        alpha = value;
      }
    }
    if (m != best_move && move_count <= 32) {
      if (capture)
        captures_searched.push(m);
      else
        quiets_searched.push(m);
    }
  }

  // After the move loop
  if (!cutoff && best_value >= beta && !is_decisive(best_value) && !is_decisive(alpha))
    best_value = (best_value * depth + beta) / (depth + 1);

  if (!move_count)
    best_value = excluded ? alpha : ss->in_check ? mated_in(ss->ply) : 0;
  else if (best_move) {
    histories.update_stats_on_best_move(pos, ss, best_move, prev_sq, quiets_searched, captures_searched, depth,
                                        tt_move, PvNode);
    if (!PvNode) histories.update_tt_move_stat(best_move == tt_move);
  } else if (prior_capture && prev_sq != NO_SQUARE) {
    gravity_update(histories.capture[pos.piece_on(prev_sq)][prev_sq][type_of(pos.captured_piece())], 892,
                   CAPTURE_HISTORY_BOUND);
  } else if (prev_sq != NO_SQUARE) {
    int s = -(ss - 1)->stat_score / 98 + std::min(59 * depth, 420) - 241 + 186 * ((ss - 1)->move_count > 9) +
            142 * (!ss->in_check && best_value < ss->static_eval - 105) +
            159 * (!(ss - 1)->in_check && best_value <= -(ss - 1)->static_eval - 68);
    s = std::max(s, 0) * std::min(150 * depth - 85, 1337);
    const Piece prev_piece = pos.piece_on(prev_sq);
    WorkerHistories::update_continuation_stats(ss - 1, prev_piece, prev_sq, s * 263 >> 14);
    gravity_update(histories.quiet[opponent(us)][prev_move.raw()], std::min(s * 215 >> 15, 7183),
                   QUIET_HISTORY_BOUND);
    if (type_of(prev_piece) != PAWN && prev_move.kind() != PROMOTION)
      gravity_update(histories.shared->pawn_row(pos.pawn_key())[prev_piece][prev_sq], s * 324 >> 13,
                     PAWN_HISTORY_BOUND);
  }

  if (PvNode) best_value = std::min(best_value, max_value);

  if (best_value <= alpha) ss->tt_pv = ss->tt_pv || (ss - 1)->tt_pv;

  if (!excluded && !(Root && pv_idx)) {
    const Bound b = best_value >= beta ? BOUND_LOWER : PvNode && best_move ? BOUND_EXACT : BOUND_UPPER;
    tt_writer.save(key, value_to_table(best_value, ss->ply), ss->tt_pv, b,
                   move_count ? depth : std::min(depth + 6, 245), best_move, raw_eval, tt.generation());
  }

  // Correction learning
  if (!ss->in_check) {
    int bonus = 0;
    bool learn = false;
    if (best_move && !pos.is_capture(best_move)) {
      if (best_value > ss->static_eval) {
        bonus = (best_value - ss->static_eval) * depth * 12;
        learn = true;
      }
    } else if (!best_move && best_value <= ss->static_eval) {
      bonus = (best_value - ss->static_eval) * depth * 18;
      learn = true;
    }
    if (learn) histories.update_correction_stats(pos, ss, std::clamp(bonus / 128, -256, 256) * 1061 / 1024);
  }

  return best_value;
}

template <Worker::NodeKind nt>
Value Worker::quiescence(Position& pos, PlyRecord* ss, Value alpha, Value beta) {
  constexpr bool PvNode = nt == PV;

  if (alpha < 0 && pos.upcoming_repetition(ss->ply)) {
    alpha = value_draw();
    if (alpha >= beta) return alpha;
  }

  Move pv[PLY_MAX + 1];
  StateInfo st;

  if (PvNode) {
    ss->pv[0] = MOVE_NONE;
    pv[0] = MOVE_NONE;
    (ss + 1)->pv = pv;
    if (sel_depth < ss->ply + 1) sel_depth = ss->ply + 1;
  }
  ss->in_check = pos.checkers() != 0;
  Move best_move = MOVE_NONE;

  if (pos.is_draw(ss->ply) || ss->ply > PLY_MAX - 1)
    return (ss->ply > PLY_MAX - 1 && !ss->in_check) ? evaluate(pos) : 0;

  const Key key = pos.table_key();
  auto [tt_hit, tt_data, tt_writer] = tt.probe(key);
  const Value tt_value = tt_hit ? value_from_table(tt_data.value, ss->ply, pos.rule50_count()) : SCORE_NONE;
  const Move tt_move = tt_hit ? tt_data.move : MOVE_NONE;
  const bool pv_hit = tt_hit && tt_data.is_pv;

  if (!PvNode && tt_hit && tt_data.depth >= 0 && tt_value != SCORE_NONE &&
      (tt_data.bound & (tt_value >= beta ? BOUND_LOWER : BOUND_UPPER)))
    return tt_value;

  // Stand pat
  Value raw_eval, best_value, futility_base;
  if (ss->in_check) {
    raw_eval = SCORE_NONE;
    best_value = futility_base = -SCORE_INFINITE;
  } else {
    const int corr = histories.correction_sum(pos, ss);
    if (tt_hit) {
      raw_eval = tt_data.eval;
      if (raw_eval == SCORE_NONE) raw_eval = evaluate(pos);
      ss->static_eval = best_value = clamp_eval(raw_eval + corr / 131072);
      if (!is_decisive(tt_value) && (tt_data.bound & (tt_value > best_value ? BOUND_LOWER : BOUND_UPPER)))
        best_value = tt_value;
    } else {
      raw_eval = evaluate(pos);
      ss->static_eval = best_value = clamp_eval(raw_eval + corr / 131072);
    }

    if (best_value >= beta) {
      best_value = (441 * best_value + 583 * beta) / 1024;
      if (!tt_hit)
        tt_writer.save(key, SCORE_NONE, false, BOUND_LOWER, -2, MOVE_NONE, raw_eval, tt.generation());
      return best_value;
    }
    alpha = std::max(alpha, best_value);
    futility_base = ss->static_eval + 306;
  }

  const PieceToHistory* cont_hist[6] = {(ss - 1)->cont_table, (ss - 2)->cont_table, (ss - 3)->cont_table,
                                        (ss - 4)->cont_table, (ss - 5)->cont_table, (ss - 6)->cont_table};
  MoveSelector mp(pos, tt_move, 0, &histories.quiet, &histories.early_ply, &histories.capture, cont_hist,
                  histories.shared, ss->ply);
  const Move prev_move = (ss - 1)->current_move;
  const Square prev_sq = prev_move.is_ok() ? prev_move.to_sq() : NO_SQUARE;

  int move_count = 0;
  Move m;
  while ((m = mp.next_move()) != MOVE_NONE) {
    const bool gives_check = pos.gives_check(m);
    const bool capture = pos.is_tactical(m);
    move_count++;

    if (best_value >= -NON_DECISIVE_MAX) {
      if (m.to_sq() != prev_sq && !gives_check && m.kind() != PROMOTION && futility_base >= -NON_DECISIVE_MAX) {
        if (move_count > 2) continue;
        const Value fv = futility_base + piece_value[pos.piece_on(m.to_sq())];
        if (fv <= alpha) {
          best_value = std::max(best_value, fv);
          continue;
        }
        if (!pos.see_ge(m, alpha - futility_base)) {
          best_value = std::max(best_value, std::min(alpha, futility_base));
          continue;
        }
      }
      if (!capture) continue;
      if (!pos.see_ge(m, -74)) continue;
    }

    if (PvNode) pv[0] = MOVE_NONE;
    make_move(pos, m, st, gives_check, capture, ss);
    const Value value = -quiescence<nt>(pos, ss + 1, -beta, -alpha);
    unmake_move(pos, m);

    if (value > best_value) {
      best_value = value;
      if (value > alpha) {
        best_move = m;
        if (PvNode) update_pv(ss->pv, m, (ss + 1)->pv);
        if (value >= beta) break;
        alpha = value;
      }
    }
  }

  if (!move_count) {
    if (ss->in_check) return mated_in(ss->ply);
    const Color us = pos.side_to_move();
    const Bitboard pawns = pos.pieces(us, PAWN);
    const Bitboard pushes = us == WHITE ? shift<8>(pawns) : shift<-8>(pawns);
    const Piece captured = pos.captured_piece();
    if (!(pushes & ~pos.pieces()) && !pos.non_pawn_material(us) && captured != NO_PIECE &&
        type_of(captured) != PAWN && MoveList(pos).empty())
      best_value = 0;
  }

  if (!is_decisive(best_value) && best_value > beta) best_value = (462 * best_value + 562 * beta) / 1024;

  tt_writer.save(key, value_to_table(best_value, ss->ply), pv_hit, best_value >= beta ? BOUND_LOWER : BOUND_UPPER,
                 0, best_move, raw_eval, tt.generation());
  return best_value;
}

// Iterative deepening (worker.cpp) starts the tree at the root.
template Value Worker::search<Worker::ROOT>(Position&, PlyRecord*, Value, Value, Depth, bool);

}  // namespace Tarnwick::Search
