// The alpha-beta search of a worker: principal-variation search with its
// pruning, extension and reduction rules, and the quiescence search at its
// leaves. Worker::search and Worker::quiescence are short drivers; every rule
// is a step below with the idea behind it. The numbers are in parameters.h.
// Nothing here allocates: move lists, line buffers and the move selector live
// on the call stack.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "core/bitboard.h"
#include "core/movegen.h"
#include "core/position.h"
#include "nnue/evaluate.h"
#include "search/history.h"
#include "search/movepick.h"
#include "search/parameters.h"
#include "search/ply_record.h"
#include "search/reductions.h"
#include "search/search_info.h"
#include "search/tt.h"
#include "search/worker.h"
#include "syzygy/tbprobe.h"

namespace Tarnwick::Search {

namespace {

constexpr Value NON_DECISIVE_MAX = SCORE_TB_BOUND - 1;  // 31506

// Table entries that hold only an evaluation, no searched value.
constexpr Depth EVAL_ONLY_DEPTH = -2;

constexpr bool is_decisive(Value v) { return v >= SCORE_TB_BOUND || v <= -SCORE_TB_BOUND; }

// The static evaluation moved by the correction histories, kept out of the
// decisive range so that no rule mistakes an evaluation for a proven result.
Value corrected_eval(Value raw_eval, int correction) {
  return std::clamp(raw_eval + correction / CORRECTION_DIVISOR, -NON_DECISIVE_MAX, NON_DECISIVE_MAX);
}

// A table bound on the side where the evaluation errs is a better estimate
// than the evaluation: a lower bound above it, or an upper bound below it.
bool table_bound_beats(const ProbeResult& entry, Value tt_value, Value eval) {
  return entry.bound & (tt_value > eval ? BOUND_LOWER : BOUND_UPPER);
}

// A cut by the table needs a bound on the side of the window it cuts.
bool table_bound_cuts(const ProbeResult& entry, Value tt_value, Value beta) {
  return entry.bound & (tt_value >= beta ? BOUND_LOWER : BOUND_UPPER);
}

// The line of a PV node: the move followed by the child's line.
void update_pv(Move* pv, Move m, const Move* child) {
  *pv++ = m;
  if (child)
    while (*child != MOVE_NONE) *pv++ = *child++;
  *pv = MOVE_NONE;
}

}  // namespace

// What a node learnt from the transposition table.
struct Worker::TableView {
  Key key;
  bool hit;
  ProbeResult entry;
  EntryRef writer;  // the slot this node will save into
  Value value;      // the entry's value relative to the root, or SCORE_NONE
  Move move;
};

// The state of one node of the main search, shared by its steps.
struct Worker::NodeState {
  PlyRecord* ss;
  Value alpha, beta;
  Depth depth;
  Depth entry_depth;  // before the depth adjustments of this node
  bool pv_node, root, cut_node, all_node;
  Color us;
  Move excluded;       // the move a singular search leaves out
  Move prev_move;      // the opponent's move into this node
  Square prev_sq;      // its destination, NO_SQUARE after a null move or at the root
  bool prior_capture;  // the opponent's move captured
  int prior_reduction;
  int correction;  // the correction histories' sum, see corrected_eval

  TableView tt;
  bool tt_capture;

  Value raw_eval;  // the network's score (SCORE_NONE in check)
  Value eval;      // corrected, or improved by the table's bound
  bool improving;
  bool opponent_worsening;

  Value best_value = -SCORE_INFINITE;
  Value max_value = SCORE_INFINITE;  // a tablebase's upper bound at PV nodes
  Move best_move = MOVE_NONE;
  int move_count = 0;
  bool cutoff = false;
  Move* pv;  // the buffer of the children's lines at PV nodes
  SearchedMoves quiets_searched, captures_searched;
};

// One move of the move loop.
struct Worker::MoveState {
  Move move;
  bool capture;  // captures and promotions
  bool gives_check;
  Piece moved;
  Square to;
  Depth new_depth;
  int extension = 0;
  int reduction;  // in 1/1024ths of a ply
};

// --- Moves ------------------------------------------------------------------------

Value Worker::evaluate(const Position& pos) {
  return Eval::evaluate(*network, pos, accumulators, refresh_cache, optimism[pos.side_to_move()]);
}

// A piece that keeps going back and forth in a quiet phase: the singular
// search would only prove the same thing again.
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
  // A position in check gets no static evaluation, so its rows can wait.
  if (!gives_check) Eval::NNUE::prefetch_added_rows(pos, *network, accumulators);
  ss->current_move = m;
  ss->cont_table = histories.continuation_table(ss->in_check, capture, moved, to);
  ss->cont_correction = histories.continuation_correction_table(moved, to);
}

void Worker::unmake_move(Position& pos, Move m) {
  pos.undo_move(m);
  accumulators.pop();
}

// --- Steps shared by both searches -------------------------------------------------

Worker::TableView Worker::probe_table(const Position& pos, int ply) const {
  TableView view;
  view.key = pos.table_key();
  auto [hit, entry, writer] = tt.probe(view.key);
  view.hit = hit;
  view.entry = entry;
  view.writer = writer;
  view.value = hit ? value_from_table(entry.value, ply, pos.rule50_count()) : SCORE_NONE;
  view.move = hit ? entry.move : MOVE_NONE;
  return view;
}

// The static evaluation of a node that is not in check. The table keeps the
// network's score with every entry, so a hit spares the network; the
// correction histories then add what searches of positions with the same
// pawns, minor pieces or material found the evaluation to miss.
Worker::StaticEval Worker::static_evaluation(const Position& pos, const TableView& tt_view, int correction) {
  const Value raw = tt_view.hit && tt_view.entry.eval != SCORE_NONE ? tt_view.entry.eval : evaluate(pos);
  return {raw, corrected_eval(raw, correction)};
}

// --- Main search ---------------------------------------------------------------------

template <Worker::NodeKind nt>
Value Worker::search(Position& pos, PlyRecord* ss, Value alpha, Value beta, Depth depth, bool cut_node) {
  constexpr bool pv_node = nt != NON_PV;
  constexpr bool root = nt == ROOT;

  if (depth < 1) return quiescence<(pv_node ? PV : NON_PV)>(pos, ss, alpha, beta);
  depth = std::min(depth, MAX_SEARCH_DEPTH);

  // The side to move can force a draw by repetition: the draw score is a
  // floor for alpha, and may already fail the node high.
  if (!root && alpha < 0 && pos.upcoming_repetition(ss->ply)) {
    alpha = value_draw();
    if (alpha >= beta) return alpha;
  }

  Move pv[PLY_MAX + 1];
  NodeState node;
  node.ss = ss;
  node.alpha = alpha;
  node.beta = beta;
  node.depth = node.entry_depth = depth;
  node.pv_node = pv_node;
  node.root = root;
  node.cut_node = cut_node;
  node.all_node = !pv_node && !cut_node;
  node.pv = pv;

  if (const auto value = enter_node(pos, node)) return *value;
  node.tt = probe_table(pos, ss->ply);
  read_table_entry(pos, node);
  evaluate_node(pos, node);
  adjust_depth_in_hindsight(node);
  if (const auto value = table_cutoff(pos, node)) return *value;
  if (const auto value = tablebase_cutoff(pos, node)) return *value;
  reward_previous_quiet_move(pos, node);
  if (const auto value = prune_before_moves(pos, node)) return *value;
  if (const auto value = search_moves<nt>(pos, node)) return *value;
  return finish_node(pos, node);
}

// Entry bookkeeping, then the nodes that end at once: a stop, a draw, the ply
// limit, and the window that mate distances alone decide: from here no mate
// can be given sooner than in ply + 1, nor received sooner than at ply.
std::optional<Value> Worker::enter_node(const Position& pos, NodeState& node) {
  PlyRecord* const ss = node.ss;
  node.us = pos.side_to_move();
  ss->in_check = pos.checkers() != 0;
  node.prior_capture = pos.captured_piece() != NO_PIECE;
  ss->move_count = 0;
  if (node.root)
    ss->on_prev_pv = true;
  else
    ss->on_prev_pv = (ss - 1)->on_prev_pv && ss->ply - 1 < prev_best_len &&
                     (ss - 1)->current_move == prev_best_line[ss->ply - 1];

  if (is_main() && manager->time_check_due()) check_time();

  if (node.pv_node && sel_depth < ss->ply + 1) sel_depth = ss->ply + 1;

  if (!node.root) {
    if (stopped() || pos.is_draw(ss->ply) || ss->ply > PLY_MAX - 1)
      return (ss->ply > PLY_MAX - 1 && !ss->in_check) ? evaluate(pos) : value_draw();

    node.alpha = std::max(mated_in(ss->ply), node.alpha);
    node.beta = std::min(mate_in(ss->ply + 1), node.beta);
    if (node.alpha >= node.beta) return node.alpha;
  }

  node.prev_move = (ss - 1)->current_move;
  node.prev_sq = node.prev_move.is_ok() ? node.prev_move.to_sq() : NO_SQUARE;
  ss->stat_score = 0;
  node.prior_reduction = (ss - 1)->reduction;
  (ss - 1)->reduction = 0;
  (ss + 1)->null_cutoffs = 0;
  (ss + 2)->cutoff_count = 0;

  node.correction = histories.correction_sum(pos, ss);
  node.excluded = ss->excluded_move;
  return std::nullopt;
}

// At the root the move to try first is the best of the last iteration. A node
// stays "former PV" (tt_pv) when it or its table entry ever was on a PV.
void Worker::read_table_entry(const Position& pos, NodeState& node) {
  PlyRecord* const ss = node.ss;
  ss->tt_hit = node.tt.hit;
  if (node.root) node.tt.move = root_moves[pv_idx].pv[0];
  if (!node.excluded) ss->tt_pv = node.pv_node || (node.tt.hit && node.tt.entry.is_pv);
  node.tt_capture = node.tt.move != MOVE_NONE && pos.is_tactical(node.tt.move);
}

// In check there is no static evaluation: the one from two plies ago stands in
// for the "improving" comparisons. A singular search reuses its node's value.
// A fresh evaluation goes into the table at once, so that a later visit finds it.
void Worker::evaluate_node(const Position& pos, NodeState& node) {
  PlyRecord* const ss = node.ss;
  if (ss->in_check) {
    node.raw_eval = SCORE_NONE;
    ss->static_eval = node.eval = (ss - 2)->static_eval;
  } else if (node.excluded) {
    node.raw_eval = node.eval = ss->static_eval;
  } else {
    const StaticEval eval = static_evaluation(pos, node.tt, node.correction);
    node.raw_eval = eval.raw;
    ss->static_eval = node.eval = eval.corrected;
    if (!node.tt.hit)
      node.tt.writer.save(node.tt.key, SCORE_NONE, ss->tt_pv, BOUND_NONE, EVAL_ONLY_DEPTH, MOVE_NONE, node.raw_eval,
                          tt.generation());
    else if (node.tt.value != SCORE_NONE && table_bound_beats(node.tt.entry, node.tt.value, node.eval))
      node.eval = node.tt.value;
  }
  // Compared with our own previous turn and with the opponent's view of it.
  node.improving = ss->static_eval > (ss - 2)->static_eval;
  node.opponent_worsening = ss->static_eval > -(ss - 1)->static_eval;
}

// The parent reduced this node by guessing it unimportant. When the two
// evaluations together say the position turned out worse for the parent
// than it hoped, the guess was wrong: search a ply deeper. When they say it is
// even quieter than assumed, a ply less.
void Worker::adjust_depth_in_hindsight(NodeState& node) {
  const PlyRecord* const ss = node.ss;
  const int eval_sum = ss->static_eval + (ss - 1)->static_eval;
  if (node.prior_reduction >= HINDSIGHT_EXTEND_MIN_REDUCTION && eval_sum <= 0)
    node.depth++;
  else if (node.prior_reduction >= HINDSIGHT_REDUCE_MIN_REDUCTION && node.entry_depth != 1 &&
           eval_sum > HINDSIGHT_REDUCE_EVAL_SUM)
    node.depth--;
}

// An entry searched at least as deep, with a bound on the right side of the
// window, answers the node without a search (never at PV nodes, whose line
// must be shown). A deep cut is trusted only if the table move's child agrees:
// entries of a chain of cuts can contradict each other after replacements.
// Near the fifty-move draw the stored value may no longer hold at all.
std::optional<Value> Worker::table_cutoff(Position& pos, NodeState& node) {
  const TableView& t = node.tt;
  const Depth depth = node.depth;
  const Value beta = node.beta;
  if (node.pv_node || node.excluded || t.value == SCORE_NONE || t.entry.depth <= depth - (t.value <= beta ? 1 : 0))
    return std::nullopt;

  if (!table_bound_cuts(t.entry, t.value, beta)) {
    // Unusable here and deep: let a shallower result replace it sooner.
    if (depth > TT_AGE_UNUSABLE_ENTRY_DEPTH) t.writer.lower_depth();
    return std::nullopt;
  }
  if ((t.value >= beta) != node.cut_node && depth <= TT_CUTOFF_ANY_NODE_DEPTH) return std::nullopt;

  // The cut confirms the table move, and refutes an early quiet move of the opponent.
  if (t.move && t.value >= beta) {
    PlyRecord* const ss = node.ss;
    if (!node.tt_capture) histories.update_quiet_stats(pos, ss, t.move, TT_CUTOFF_QUIET_BONUS * depth);
    if (node.prev_sq != NO_SQUARE && (ss - 1)->move_count <= TT_CUTOFF_EARLY_PREVIOUS_MOVES && !node.prior_capture)
      WorkerHistories::update_continuation_stats(ss - 1, pos.piece_on(node.prev_sq), node.prev_sq,
                                                 TT_CUTOFF_PREVIOUS_MOVE_MALUS);
  }
  if (pos.rule50_count() > TT_CUTOFF_MAX_RULE50) return std::nullopt;
  if (depth <= TT_CUTOFF_CHECK_CHILD_DEPTH || !t.move || is_decisive(t.value) || !pos.is_legal_move(t.move))
    return t.value;

  StateInfo st;
  pos.do_move(t.move, st);
  auto [child_hit, child_entry, child_writer] = tt.probe(pos.table_key());
  (void)child_hit;
  (void)child_writer;
  pos.undo_move(t.move);
  if (child_entry.value == SCORE_NONE || (-child_entry.value >= beta) == (t.value >= beta)) return t.value;
  return std::nullopt;
}

// Few pieces, no castling right and a fresh fifty-move counter: the
// tablebases know the result. A win or loss is a bound (the distance is not
// searched); it ends the node when it is on the side of the window it cuts, and
// otherwise narrows a PV node's window.
std::optional<Value> Worker::tablebase_cutoff(Position& pos, NodeState& node) {
  if (node.root || node.excluded || !tb_config.cardinality) return std::nullopt;
  const int piece_count = pos.count_all();
  if (piece_count > tb_config.cardinality ||
      (piece_count == tb_config.cardinality && node.depth < tb_config.probe_depth) || pos.rule50_count() != 0 ||
      pos.castling_rights())
    return std::nullopt;

  Tablebases::TbProbeResult result = Tablebases::TB_PROBE_OK;
  const Tablebases::WdlScore wdl = Tablebases::probe_wdl(pos, &result);
  if (is_main()) manager->calls_count = 0;  // probing is slow: check the time at the next node
  if (result == Tablebases::TB_PROBE_FAIL) return std::nullopt;

  tb_hits.store(tb_hits.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  PlyRecord* const ss = node.ss;
  // Under the fifty-move rule, wins and losses that come too late are draws (|wdl| = 1).
  const int draw_margin = tb_config.use_rule50 ? 1 : 0;
  Value value;
  Bound bound;
  if (int(wdl) < -draw_margin) {
    value = ss->ply - SCORE_TB_WIN;
    bound = BOUND_UPPER;
  } else if (int(wdl) > draw_margin) {
    value = SCORE_TB_WIN - ss->ply;
    bound = BOUND_LOWER;
  } else {
    value = 2 * draw_margin * int(wdl);
    bound = BOUND_EXACT;
  }
  if (bound == BOUND_EXACT || (bound == BOUND_LOWER ? value >= node.beta : value <= node.alpha)) {
    node.tt.writer.save(node.tt.key, value_to_table(value, ss->ply), ss->tt_pv, bound,
                        std::min(node.depth + EXACT_ENTRY_DEPTH_BONUS, MAX_SEARCH_DEPTH), MOVE_NONE, SCORE_NONE,
                        tt.generation());
    return value;
  }
  if (node.pv_node) {
    if (bound == BOUND_LOWER) {
      node.best_value = value;
      node.alpha = std::max(node.alpha, node.best_value);
    } else
      node.max_value = value;
  }
  return std::nullopt;
}

// The evaluation of both sides tells how good the opponent's last quiet move
// was: the more our evaluation dropped from theirs, the better it was.
void Worker::reward_previous_quiet_move(const Position& pos, const NodeState& node) {
  const PlyRecord* const ss = node.ss;
  if (ss->in_check || !node.prev_move.is_ok() || (ss - 1)->in_check || node.prior_capture) return;
  const int gain = std::clamp(PREVIOUS_QUIET_EVAL_OFFSET - (ss->static_eval + (ss - 1)->static_eval),
                              PREVIOUS_QUIET_MIN, PREVIOUS_QUIET_MAX);
  gravity_update(histories.quiet[opponent(node.us)][node.prev_move.raw()], PREVIOUS_QUIET_HISTORY_WEIGHT * gain,
                 QUIET_HISTORY_BOUND);
  const Piece prev_piece = pos.piece_on(node.prev_sq);
  if (!node.tt.hit && type_of(prev_piece) != PAWN && node.prev_move.kind() != PROMOTION)
    gravity_update(histories.shared->pawn_row(pos.pawn_key())[prev_piece][node.prev_sq],
                   PREVIOUS_QUIET_PAWN_WEIGHT * gain, PAWN_HISTORY_BOUND);
}

// The node-level pruning, cheapest first: each rule guesses the result of the
// full search from a cheaper one and is sound only where that guess rarely
// errs. In a lopsided root position (one side far ahead) the guesses err more
// and the rules are used with care.
std::optional<Value> Worker::prune_before_moves(Position& pos, NodeState& node) {
  PlyRecord* const ss = node.ss;

  // Razoring: an expected fail-low far below alpha is checked by captures only.
  const bool hopeless =
      node.all_node && !ss->in_check && node.eval < node.alpha - RAZOR_MARGIN * node.depth;
  if (hopeless && !root_lopsided) return quiescence<NON_PV>(pos, ss, node.alpha, node.beta);

  if (!hopeless)
    if (const auto value = reverse_futility(node)) return value;
  if (const auto value = null_move_search(pos, node)) return value;

  node.improving = node.improving || ss->static_eval >= node.beta;

  // Internal iterative reduction: with no table move the ordering is poor and
  // the node unlikely to matter; a shallower search also finds a move to store.
  if (!node.all_node && !ss->on_prev_pv && node.depth >= IIR_MIN_DEPTH && !node.tt.move) node.depth--;

  if (const auto value = probcut(pos, node)) return value;

  // An entry searched nearly as deep whose lower bound is far above beta.
  const TableView& t = node.tt;
  if ((t.entry.bound & BOUND_LOWER) && t.entry.depth >= node.depth - TT_LOWER_BOUND_DEPTH_SLACK &&
      t.value >= node.beta + TT_LOWER_BOUND_MARGIN && !is_decisive(t.value) && !is_decisive(node.beta) &&
      !root_lopsided)
    return node.beta + TT_LOWER_BOUND_MARGIN;
  return std::nullopt;
}

// Reverse futility pruning: an evaluation above beta by more than a move can
// lose at this depth fails high. The margin grows with depth and shrinks when
// the position is improving; a large correction means the evaluation is
// unreliable and widens it. The value returned leans towards beta.
std::optional<Value> Worker::reverse_futility(const NodeState& node) const {
  const PlyRecord* const ss = node.ss;
  const Depth depth = node.depth;
  const Value eval = node.eval, beta = node.beta;
  if (ss->tt_pv || ss->in_check || depth >= (root_lopsided ? RFP_MAX_DEPTH_LOPSIDED : RFP_MAX_DEPTH) ||
      eval < beta || (node.tt.move && !node.tt_capture) || eval > NON_DECISIVE_MAX || beta < -NON_DECISIVE_MAX)
    return std::nullopt;

  const int per_ply = std::min(RFP_MARGIN_DEPTH_SLOPE * depth + RFP_MARGIN_BASE, RFP_MARGIN_MAX) -
                      RFP_MARGIN_NO_TT_HIT * !ss->tt_hit;
  const int margin = per_ply * depth -
                     (RFP_IMPROVING_WEIGHT * node.improving + RFP_WORSENING_WEIGHT * node.opponent_worsening) *
                         per_ply / 1024 +
                     std::abs(node.correction) / RFP_CORRECTION_DIVISOR;
  if (eval - margin >= beta) return (RFP_EVAL_WEIGHT * eval + RFP_BETA_WEIGHT * beta) / 1024;
  return std::nullopt;
}

// Null-move search: if passing still fails high at reduced depth, a real move
// would too (zugzwang aside, hence not without pieces). Deep cuts are verified
// by a search in which this side may not pass for the next plies.
std::optional<Value> Worker::null_move_search(Position& pos, NodeState& node) {
  PlyRecord* const ss = node.ss;
  const Depth depth = node.depth;
  const Value beta = node.beta;
  if (node.pv_node || !node.cut_node || ss->in_check ||
      ss->static_eval + NMP_CUTOFF_COUNT_BONUS * ss->null_cutoffs <=
          beta - NMP_DEPTH_SLOPE * depth + NMP_MARGIN - (node.improving ? NMP_IMPROVING_MARGIN : 0) ||
      node.excluded || sel_depth + NMP_SELDEPTH_SLACK < root_depth || !pos.non_pawn_material(node.us) ||
      ss->ply < nmp_min_ply || beta < NMP_MIN_BETA)
    return std::nullopt;

  // Odd-numbered threads reduce one ply less, so that threads disagree.
  int reduction = int(NMP_REDUCTION_LOG_FACTOR * std::log(double(depth))) +
                  std::max(0, (ss->static_eval - beta) / NMP_REDUCTION_EVAL_DIVISOR) + NMP_REDUCTION_BASE -
                  int(thread_idx & 1);
  if (root_lopsided) reduction -= reduction / 2;

  StateInfo st;
  ss->current_move = MOVE_NULL;
  ss->cont_table = histories.continuation_sentinel();
  ss->cont_correction = histories.continuation_correction_sentinel();
  pos.do_null_move(st);
  const Value value = -search<NON_PV>(pos, ss + 1, -beta, -beta + 1, depth - reduction, false);
  pos.undo_null_move();

  if (value < beta || value > NON_DECISIVE_MAX) return std::nullopt;
  if (nmp_min_ply || depth <= NMP_VERIFY_DEPTH) {
    ss->null_cutoffs++;
    return value;
  }
  nmp_min_ply = ss->ply + 3 * (depth - reduction) / 4;
  const Value verified = search<NON_PV>(pos, ss, beta - 1, beta, depth - reduction, false);
  nmp_min_ply = 0;
  if (verified < beta) return std::nullopt;
  ss->null_cutoffs++;
  return value;
}

// ProbCut: a capture whose reduced search beats beta by a margin would beat
// beta at full depth too. Captures are first tried by the quiescence search,
// which is cheap and usually refutes them.
std::optional<Value> Worker::probcut(Position& pos, NodeState& node) {
  PlyRecord* const ss = node.ss;
  const Value probcut_beta = node.beta + PROBCUT_MARGIN - PROBCUT_IMPROVING_MARGIN * node.improving;
  if (ss->in_check || is_decisive(node.beta) || node.depth < PROBCUT_MIN_DEPTH ||
      (node.tt.value != SCORE_NONE && node.tt.value < probcut_beta))
    return std::nullopt;

  const Depth probcut_depth = node.depth - (node.improving ? PROBCUT_IMPROVING_REDUCTION : PROBCUT_REDUCTION);
  MoveSelector selector(pos, node.tt.move, probcut_beta - ss->static_eval, &histories.capture);
  StateInfo st;
  for (Move m; (m = selector.next_move()) != MOVE_NONE;) {
    if (m == node.excluded) continue;
    make_move(pos, m, st, pos.gives_check(m), pos.is_tactical(m), ss);
    Value value = -quiescence<NON_PV>(pos, ss + 1, -probcut_beta, -probcut_beta + 1);
    if (value >= probcut_beta && probcut_depth > 0)
      value = -search<NON_PV>(pos, ss + 1, -probcut_beta, -probcut_beta + 1, probcut_depth, !node.cut_node);
    unmake_move(pos, m);
    if (value >= probcut_beta) {
      node.tt.writer.save(node.tt.key, value_to_table(value, ss->ply), ss->tt_pv, BOUND_LOWER, probcut_depth + 1, m,
                          node.raw_eval, tt.generation());
      return value - (probcut_beta - node.beta);
    }
  }
  return std::nullopt;
}

// The move loop: every move in the selector's order, pruned, extended or
// reduced by the rules below, searched with a null window first and again with
// the full window when it may become the best.
template <Worker::NodeKind nt>
std::optional<Value> Worker::search_moves(Position& pos, NodeState& node) {
  constexpr bool pv_node = nt != NON_PV;
  constexpr bool root = nt == ROOT;
  PlyRecord* const ss = node.ss;

  const PieceToHistory* cont_hist[6] = {(ss - 1)->cont_table, (ss - 2)->cont_table, (ss - 3)->cont_table,
                                        (ss - 4)->cont_table, (ss - 5)->cont_table, (ss - 6)->cont_table};
  MoveSelector selector(pos, node.tt.move, node.depth, &histories.quiet, &histories.early_ply, &histories.capture,
                        cont_hist, histories.shared, ss->ply);
  StateInfo st;

  for (Move m; (m = selector.next_move()) != MOVE_NONE;) {
    if (m == node.excluded) continue;
    // At the root, only the moves of the current multi-PV group.
    if (root && std::find(root_moves.begin() + pv_idx, root_moves.begin() + pv_last, m) ==
                    root_moves.begin() + pv_last)
      continue;

    ss->move_count = ++node.move_count;

    // The child's line is read only after a PV search of this very move.
    if (pv_node) {
      node.pv[0] = MOVE_NONE;
      (ss + 1)->pv = node.pv;
    }

    if (root && is_main() && nodes.load(std::memory_order_relaxed) > CURRMOVE_REPORT_NODES) {
      const std::string text = format_move(m, pos.is_chess960());
      manager->updates.on_iteration(
          InfoCurrMove{node.entry_depth, text, std::uint64_t(node.move_count + pv_idx)});
    }

    MoveState move;
    move.move = m;
    move.capture = pos.is_tactical(m);
    move.moved = pos.moved_piece(m);
    move.to = m.to_sq();
    move.gives_check = pos.gives_check(m);
    move.new_depth = node.depth - 1;
    move.reduction = initial_reduction(node);

    if (!root && node.best_value >= -NON_DECISIVE_MAX && pos.non_pawn_material(node.us)) {
      // Move-count pruning: late quiet moves at shallow depth are not tried.
      const int late_move_count = node.improving ? node.depth * node.depth + MOVE_COUNT_PRUNING_BASE
                                                 : (node.depth * node.depth + MOVE_COUNT_PRUNING_BASE) / 2;
      if (node.move_count >= late_move_count) {
        selector.skip_quiets();
        if (!pv_node) selector.remove_remaining_quiets();
      }
      if (prune_move(pos, node, move, cont_hist)) continue;
    }

    if (!root && m == node.tt.move && !node.excluded)
      if (const auto value = singular_extension(pos, node, move)) return value;

    const std::uint64_t nodes_before = nodes.load(std::memory_order_relaxed);
    make_move(pos, m, st, move.gives_check, move.capture, ss);
    adjust_reduction(pos, node, move, cont_hist);
    const Value value = search_move(pos, node, move);
    unmake_move(pos, m);
    if (stopped()) return 0;

    if (root) update_root_move(node, m, value, nodes.load(std::memory_order_relaxed) - nodes_before);
    if (raise_best(node, m, value, move.extension)) break;

    // Remembered for the penalties when another move turns out best.
    if (m != node.best_move && node.move_count <= SearchedMoves::CAPACITY) {
      if (move.capture)
        node.captures_searched.push(m);
      else
        node.quiets_searched.push(m);
    }
  }
  return std::nullopt;
}

// The base reduction of a move by depth and move number; more when the
// position is not improving (its moves are less likely to matter), and a
// different offset by node type.
int Worker::initial_reduction(const NodeState& node) const {
  const int base = base_reduction(node.depth, node.move_count);
  return base + (node.improving ? 0 : base * REDUCTION_NOT_IMPROVING / 512) +
         (node.pv_node ? REDUCTION_BASE_PV : node.ss->tt_pv ? REDUCTION_BASE_TT_PV : REDUCTION_BASE);
}


// Pruning of single moves at shallow depth, by what the move can gain:
// captures and checks by material and exchange (SEE), quiet moves by their
// history, futility (the evaluation plus a margin cannot reach alpha) and
// exchange loss. The depth the move would get after reduction decides.
bool Worker::prune_move(const Position& pos, NodeState& node, const MoveState& move,
                        const PieceToHistory* const* cont_hist) {
  const PlyRecord* const ss = node.ss;
  const Depth depth = node.depth;
  const Value alpha = node.alpha;
  const int reduced_depth = move.new_depth - move.reduction / 1024;

  if (move.capture || move.gives_check) {
    const Piece captured = pos.piece_on(move.to);
    const int capture_history = histories.capture[move.moved][move.to][type_of(captured)];
    if (!move.gives_check && reduced_depth <= CAPTURE_FUTILITY_MAX_DEPTH &&
        ss->static_eval + CAPTURE_FUTILITY_BASE + CAPTURE_FUTILITY_SLOPE * reduced_depth + piece_value[captured] +
                CAPTURE_FUTILITY_HISTORY_WEIGHT * capture_history / 1024 <=
            alpha)
      return true;
    // Giving up the last piece when behind is no loss worth pruning for.
    const bool last_piece = alpha < 0 && piece_value[move.moved] == pos.non_pawn_material(node.us);
    return !last_piece &&
           !pos.see_ge(move.move,
                       -(CAPTURE_SEE_DEPTH_SLOPE * depth + CAPTURE_SEE_HISTORY_WEIGHT * capture_history / 1024));
  }
  if (node.pv_node && ss->on_prev_pv) return false;

  int history = (*cont_hist[0])[move.moved][move.to] + (*cont_hist[1])[move.moved][move.to] +
                histories.shared->pawn_row(pos.pawn_key())[move.moved][move.to];
  if (history < QUIET_HISTORY_PRUNING_SLOPE * depth) return true;

  // A good history earns depth back, less so at middle depths.
  history += QUIET_HISTORY_LMR_WEIGHT * histories.quiet[node.us][move.move.raw()] / 32;
  const int centred = std::min(depth, QUIET_HISTORY_DIVISOR_DEPTH_CAP) - QUIET_HISTORY_DIVISOR_DEPTH_CENTRE;
  const int lmr_depth =
      reduced_depth + history / (QUIET_HISTORY_DIVISOR_CURVE * centred * centred + QUIET_HISTORY_DIVISOR_BASE);
  if (!ss->in_check && lmr_depth <= QUIET_FUTILITY_MAX_DEPTH) {
    const int futility_value = ss->static_eval + QUIET_FUTILITY_SLOPE * lmr_depth +
                               (ss->static_eval > alpha ? QUIET_FUTILITY_ABOVE_ALPHA : 0) + QUIET_FUTILITY_BASE;
    if (futility_value <= alpha) {
      // The node's value is at least what the pruned move was estimated at.
      if (futility_value <= NON_DECISIVE_MAX) node.best_value = std::max(node.best_value, futility_value);
      return true;
    }
  }
  const int see_depth = std::max(lmr_depth, 0);
  return !pos.see_ge(move.move, QUIET_SEE_SLOPE * see_depth * see_depth);
}

// Singular extension: the table move, with a lower bound from a deep enough
// search, is searched one to three plies deeper when every other move fails
// low against a bound somewhat below its value. It is the only good move, and
// a mistake in it costs most. The same search gives two more rules: when
// another move also beats beta, the node fails high (multi-cut); when the table
// move alone is expected to beat beta anyway, it is reduced instead.
std::optional<Value> Worker::singular_extension(Position& pos, NodeState& node, MoveState& move) {
  PlyRecord* const ss = node.ss;
  const TableView& t = node.tt;
  if (node.depth < SINGULAR_MIN_DEPTH + ss->tt_pv || is_decisive(t.value) || !(t.entry.bound & BOUND_LOWER) ||
      t.entry.depth < node.depth - SINGULAR_TT_DEPTH_SLACK || is_shuffling(move.move, ss, pos) || root_lopsided)
    return std::nullopt;

  const Value singular_beta =
      node.pv_node ? t.value - SINGULAR_MARGIN * node.depth / 63
                   : t.value - (SINGULAR_TT_PV_MARGIN * ss->tt_pv + SINGULAR_MARGIN) * node.depth / 63;
  ss->excluded_move = move.move;
  const Value value = search<NON_PV>(pos, ss, singular_beta - 1, singular_beta, move.new_depth / 2,
                                     node.pv_node ? false : node.cut_node);
  ss->excluded_move = MOVE_NONE;

  if (value < singular_beta) {
    // The further below, the more singular: two and three plies need wider
    // gaps, smaller for quiet moves and at nodes near the root.
    const int correction_term = std::abs(node.correction) / CORRECTION_SINGULAR_DIVISOR;
    const int deep = ss->ply > root_depth;
    const int quiet = !node.tt_capture;
    const int triple_margin = (node.pv_node ? TRIPLE_EXTENSION_MARGIN_PV : TRIPLE_EXTENSION_MARGIN) +
                              TRIPLE_EXTENSION_TT_PV * ss->tt_pv - TRIPLE_EXTENSION_QUIET * quiet -
                              correction_term - TRIPLE_EXTENSION_DEEP_PLY * deep;
    const int double_margin = (node.pv_node ? DOUBLE_EXTENSION_MARGIN_PV : DOUBLE_EXTENSION_MARGIN) -
                              DOUBLE_EXTENSION_QUIET * quiet - correction_term - DOUBLE_EXTENSION_DEEP_PLY * deep -
                              histories.tt_move_history * DOUBLE_EXTENSION_TT_MOVE_HISTORY / 114178;
    move.extension = 1 + (value < singular_beta - double_margin) + (value < singular_beta - triple_margin);
    node.depth++;
    move.new_depth += move.extension;
  } else if (!is_decisive(value) && value >= node.beta) {
    gravity_update(histories.tt_move_history,
                   std::max(MULTICUT_TT_MOVE_MALUS_SLOPE * node.depth + MULTICUT_TT_MOVE_MALUS_BASE,
                            MULTICUT_TT_MOVE_MALUS_MIN),
                   TT_MOVE_HISTORY_BOUND);
    if (!ss->in_check && ss->static_eval < value)
      histories.update_correction_stats(
          pos, ss, std::min((value - ss->static_eval) * MULTICUT_CORRECTION_WEIGHT >> 10, MULTICUT_CORRECTION_MAX));
    return value;
  } else if (t.value >= node.beta || (!node.pv_node && node.cut_node)) {
    move.extension = NEGATIVE_EXTENSION;
    move.new_depth = node.depth - NEGATIVE_EXTENSION_DEPTH;
  }
  return std::nullopt;
}

// The reduction of a move, once made: less for moves the table or the
// statistics favour and at former PV nodes, more at expected cut nodes, after
// a table capture, when the child's children keep failing high, and for moves
// with poor statistics. The statistics score is kept for the child's rules.
void Worker::adjust_reduction(const Position& pos, const NodeState& node, MoveState& move,
                              const PieceToHistory* const* cont_hist) {
  PlyRecord* const ss = node.ss;
  const TableView& t = node.tt;
  int& r = move.reduction;
  if (ss->tt_pv) {
    if (node.pv_node)
      r -= (t.entry.depth >= node.depth ? REDUCTION_TT_DEPTH : 0) +
           (t.value > node.alpha ? REDUCTION_PV_TT_ABOVE_ALPHA : REDUCTION_PV_TT_BELOW_ALPHA);
    else
      r -= (t.entry.depth >= node.depth ? REDUCTION_TT_DEPTH + REDUCTION_TT_DEPTH_CUT_NODE * node.cut_node : 0) +
           (t.value > node.alpha ? REDUCTION_TT_PV_ABOVE_ALPHA : REDUCTION_TT_PV_BELOW_ALPHA);
  }
  r += REDUCTION_OFFSET - REDUCTION_MOVE_COUNT * node.move_count -
       std::abs(node.correction) / CORRECTION_REDUCTION_DIVISOR;
  if (!node.pv_node && node.cut_node) r += REDUCTION_CUT_NODE + (t.move ? 0 : REDUCTION_CUT_NODE_NO_TT_MOVE);
  if (node.tt_capture) r += REDUCTION_TT_CAPTURE;
  if ((ss + 1)->cutoff_count > 1)
    r += ((ss + 1)->cutoff_count == 2 ? REDUCTION_TWO_CHILD_CUTOFFS : REDUCTION_MANY_CHILD_CUTOFFS) +
         (node.all_node ? REDUCTION_CHILD_CUTOFFS_ALL_NODE : 0);
  else if (move.move == t.move)
    r += REDUCTION_TT_MOVE;

  if (move.capture) {
    const Piece captured = pos.captured_piece();
    ss->stat_score = histories.capture[move.moved][move.to][type_of(captured)] +
                     piece_value[captured] * STAT_SCORE_CAPTURE_VALUE / 128;
  } else {
    ss->stat_score = (STAT_SCORE_QUIET * histories.quiet[node.us][move.move.raw()] +
                      STAT_SCORE_CONTINUATION_1 * (*cont_hist[0])[move.moved][move.to] +
                      STAT_SCORE_CONTINUATION_2 * (*cont_hist[1])[move.moved][move.to]) /
                     1024;
  }
  r -= ss->stat_score * REDUCTION_STAT_SCORE / 4096;
  // A quiet move far below alpha by evaluation is unlikely to get there.
  if (!move.capture && !is_decisive(node.alpha))
    r += REDUCTION_EVAL_GAP * std::clamp(node.alpha - node.eval, REDUCTION_EVAL_GAP_MIN, REDUCTION_EVAL_GAP_MAX);
  if (node.all_node) r += r * REDUCTION_ALL_NODE / (REDUCTION_ALL_NODE_DEPTH * node.depth + REDUCTION_ALL_NODE_BASE);
  // In a lopsided position checks are what may still change the result.
  if (root_lopsided && r > 0) r += move.gives_check ? -(r / 4) : r / 4;
}

// Principal-variation search of one made move: a reduced null-window search
// (late-move reduction), repeated at full depth when it beats alpha; without
// reduction a null-window search at full depth; and at PV nodes the full window
// for the first move and for any move that beat alpha.
Value Worker::search_move(Position& pos, NodeState& node, MoveState& move) {
  PlyRecord* const ss = node.ss;
  const Value alpha = node.alpha;
  Value value = 0;
  Depth& new_depth = move.new_depth;
  const int reduction = move.reduction;

  if (node.move_count > 1 && node.depth >= 2) {
    // Near the root the search may even extend by up to two plies.
    Depth reduced = std::max(1, new_depth + std::min(2 * (ss->ply < 2 * root_depth), -reduction / 1024));
    if (node.pv_node) reduced += 1;
    ss->reduction = new_depth - reduced;
    value = -search<NON_PV>(pos, ss + 1, -(alpha + 1), -alpha, reduced, true);
    ss->reduction = 0;
    if (value > alpha) {
      // How far the reduced search beat the best so far sets the re-search depth.
      new_depth += (reduced < new_depth && value > node.best_value + LMR_DEEPER_MARGIN) -
                   (value <= node.best_value + LMR_SHALLOWER_MARGIN);
      if (reduced < new_depth)
        value = -search<NON_PV>(pos, ss + 1, -(alpha + 1), -alpha, new_depth, !node.cut_node);
      WorkerHistories::update_continuation_stats(ss, move.moved, move.to, LMR_RESEARCH_CONTINUATION_BONUS);
    }
  } else if (!node.pv_node || node.move_count > 1) {
    int full_depth_reduction = reduction;
    if (!node.tt.move) full_depth_reduction += REDUCTION_NO_TT_MOVE_FULL_DEPTH;
    value = -search<NON_PV>(pos, ss + 1, -(alpha + 1), -alpha,
                            new_depth - (full_depth_reduction > REDUCTION_FULL_DEPTH_ONE_PLY) -
                                (new_depth > 2 && full_depth_reduction > REDUCTION_FULL_DEPTH_TWO_PLIES),
                            !node.cut_node);
  }

  if (node.pv_node && (node.move_count == 1 || value > alpha)) {
    node.pv[0] = MOVE_NONE;
    (ss + 1)->pv = node.pv;
    // The table move keeps at least one ply: the quiescence search would
    // not show its line.
    const TableView& t = node.tt;
    if (move.move == t.move && (t.entry.depth > 1 || (is_decisive(t.value) && t.entry.depth > 0)))
      new_depth = std::max(new_depth, 1);
    value = -search<PV>(pos, ss + 1, -node.beta, -alpha, new_depth, false);
  }
  return value;
}

// A root move's record: its score for sorting and reporting, bounds when the
// window cut the search short, its line, and running averages of its scores
// weighted by the effort spent, for the aspiration windows and the time
// management.
void Worker::update_root_move(const NodeState& node, Move m, Value value, std::uint64_t spent) {
  const PlyRecord* const ss = node.ss;
  RootMove& rm = *std::find(root_moves.begin(), root_moves.end(), m);
  const std::uint64_t old_effort = rm.effort;
  rm.effort += spent;
  const std::int64_t share = std::int64_t(spent * 64 / (2 * spent + 3 * (old_effort ? old_effort : 1)));
  const int weight = int(std::clamp<std::int64_t>(share, 12, 24));
  const int square_weight = int(std::clamp<std::int64_t>(share, 12, 16));
  const std::int64_t v = value;
  rm.average_score = rm.average_score == -SCORE_INFINITE
                         ? value
                         : Value(((32 - weight) * std::int64_t(rm.average_score) + weight * v) >> 5);
  rm.mean_squared_score =
      rm.mean_squared_score == -SCORE_INFINITE * SCORE_INFINITE
          ? std::int32_t(v * std::abs(v))
          : std::int32_t((square_weight * v * std::abs(v) + (32 - square_weight) * std::int64_t(rm.mean_squared_score)) >>
                         5);

  if (node.move_count > 1 && value <= node.alpha) {
    rm.score = -SCORE_INFINITE;  // not searched with a full window: sorts last
    return;
  }
  rm.score = rm.uci_score = value;
  rm.sel_depth = sel_depth;
  rm.score_lowerbound = rm.score_upperbound = false;
  if (value >= node.beta) {
    rm.score_lowerbound = true;
    rm.uci_score = node.beta;
  } else if (node.move_count == 1 && value <= node.alpha) {
    rm.score_upperbound = true;
    rm.uci_score = node.alpha;
  }
  rm.pv.resize(1);
  for (const Move* p = (ss + 1)->pv; p && *p != MOVE_NONE; ++p) rm.pv.push_back(*p);
  if (node.move_count > 1 && pv_idx == 0)
    best_move_changes.store(best_move_changes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// A new best move raises alpha, or fails high and ends the loop (returns
// true). Equal scores late in the tree sometimes replace the best move, which
// varies the lines of the helper threads. After a raise of alpha the remaining
// moves are searched shallower: they now have to beat a better move.
bool Worker::raise_best(NodeState& node, Move m, Value value, int extension) {
  PlyRecord* const ss = node.ss;
  const int tie_break = value == node.best_value && ss->ply + 2 >= root_depth &&
                        (nodes.load(std::memory_order_relaxed) & 14) == 0 &&
                        std::abs(value) <= NON_DECISIVE_MAX - 1;
  if (value + tie_break <= node.best_value) return false;
  node.best_value = value;
  if (value + tie_break <= node.alpha) return false;

  node.best_move = m;
  if (node.pv_node) update_pv(ss->pv, m, (ss + 1)->pv);
  if (value >= node.beta) {
    if (node.pv_node || extension < 2) ss->cutoff_count++;
    // A fail-high value leans towards beta: the bound is all that is known.
    if (!is_decisive(value) && !is_decisive(node.alpha))
      node.best_value = (value * node.depth + node.beta) / (node.depth + 1);
    node.cutoff = true;
    return true;
  }
  if (node.depth >= ALPHA_RAISE_DEPTH_MIN && node.depth <= ALPHA_RAISE_DEPTH_MAX && !is_decisive(value))
    node.depth -= ALPHA_RAISE_REDUCTION;
  node.alpha = value;
  return false;
}

// After the move loop: the node's value (mate, stalemate, or the fail-high
// value leaning towards beta), the statistics updates, the table entry, and
// the correction histories' lesson from the difference between the searched
// value and the static evaluation.
Value Worker::finish_node(const Position& pos, NodeState& node) {
  PlyRecord* const ss = node.ss;
  Value& best_value = node.best_value;
  if (!node.cutoff && best_value >= node.beta && !is_decisive(best_value) && !is_decisive(node.alpha))
    best_value = (best_value * node.depth + node.beta) / (node.depth + 1);

  if (!node.move_count)
    best_value = node.excluded ? node.alpha : ss->in_check ? mated_in(ss->ply) : 0;
  else
    update_statistics(pos, node);

  if (node.pv_node) best_value = std::min(best_value, node.max_value);

  // A node that failed low below a former PV parent stays "former PV".
  if (best_value <= node.alpha) ss->tt_pv = ss->tt_pv || (ss - 1)->tt_pv;

  if (!node.excluded && !(node.root && pv_idx)) {
    const Bound bound = best_value >= node.beta                  ? BOUND_LOWER
                        : node.pv_node && node.best_move ? BOUND_EXACT
                                                                 : BOUND_UPPER;
    node.tt.writer.save(node.tt.key, value_to_table(best_value, ss->ply), ss->tt_pv, bound,
                        node.move_count ? node.depth : std::min(node.depth + EXACT_ENTRY_DEPTH_BONUS, MAX_SEARCH_DEPTH),
                        node.best_move, node.raw_eval, tt.generation());
  }

  learn_correction(pos, node);
  return best_value;
}

// The statistics after a searched node: the best move is rewarded and the
// other tried moves penalised; without a best move, the opponent's previous
// move gets the credit for the fail low, the more so the more surprising it was.
void Worker::update_statistics(const Position& pos, const NodeState& node) {
  PlyRecord* const ss = node.ss;
  const Square prev_sq = node.prev_sq;
  if (node.best_move) {
    histories.update_stats_on_best_move(pos, ss, node.best_move, prev_sq, node.quiets_searched,
                                        node.captures_searched, node.depth, node.tt.move, node.pv_node);
    if (!node.pv_node) histories.update_tt_move_stat(node.best_move == node.tt.move);
  } else if (node.prior_capture && prev_sq != NO_SQUARE) {
    gravity_update(histories.capture[pos.piece_on(prev_sq)][prev_sq][type_of(pos.captured_piece())],
                   PRIOR_CAPTURE_BONUS, CAPTURE_HISTORY_BOUND);
  } else if (prev_sq != NO_SQUARE) {
    const Depth depth = node.depth;
    int bonus = -(ss - 1)->stat_score / PRIOR_QUIET_STAT_SCORE_DIVISOR +
                std::min(PRIOR_QUIET_DEPTH_SLOPE * depth, PRIOR_QUIET_DEPTH_MAX) + PRIOR_QUIET_OFFSET +
                PRIOR_QUIET_LATE_MOVE * ((ss - 1)->move_count > PRIOR_QUIET_LATE_MOVE_COUNT) +
                PRIOR_QUIET_BELOW_EVAL *
                    (!ss->in_check && node.best_value < ss->static_eval - PRIOR_QUIET_BELOW_EVAL_MARGIN) +
                PRIOR_QUIET_BELOW_PARENT *
                    (!(ss - 1)->in_check && node.best_value <= -(ss - 1)->static_eval - PRIOR_QUIET_BELOW_PARENT_MARGIN);
    bonus = std::max(bonus, 0) *
            std::min(PRIOR_QUIET_SCALE_SLOPE * depth + PRIOR_QUIET_SCALE_OFFSET, PRIOR_QUIET_SCALE_MAX);
    const Piece prev_piece = pos.piece_on(prev_sq);
    WorkerHistories::update_continuation_stats(ss - 1, prev_piece, prev_sq, bonus * PRIOR_QUIET_CONTINUATION >> 14);
    gravity_update(histories.quiet[opponent(node.us)][node.prev_move.raw()],
                   std::min(bonus * PRIOR_QUIET_HISTORY >> 15, PRIOR_QUIET_HISTORY_MAX), QUIET_HISTORY_BOUND);
    if (type_of(prev_piece) != PAWN && node.prev_move.kind() != PROMOTION)
      gravity_update(histories.shared->pawn_row(pos.pawn_key())[prev_piece][prev_sq],
                     bonus * PRIOR_QUIET_PAWN >> 13, PAWN_HISTORY_BOUND);
  }
}

// The correction histories learn where the search proved the static
// evaluation wrong: upward from a quiet best move's value above it, downward
// from a fail low below it. Captures change the material the correction keys
// describe, so they teach nothing.
void Worker::learn_correction(const Position& pos, const NodeState& node) {
  PlyRecord* const ss = node.ss;
  if (ss->in_check) return;
  const Value error = node.best_value - ss->static_eval;
  int bonus;
  if (node.best_move && !pos.is_capture(node.best_move) && error > 0)
    bonus = error * node.depth * CORRECTION_FAIL_HIGH_WEIGHT;
  else if (!node.best_move && error <= 0)
    bonus = error * node.depth * CORRECTION_FAIL_LOW_WEIGHT;
  else
    return;
  histories.update_correction_stats(
      pos, ss, std::clamp(bonus / 128, -CORRECTION_BONUS_MAX, CORRECTION_BONUS_MAX) * CORRECTION_BONUS_SCALE / 1024);
}

// --- Quiescence search ---------------------------------------------------------------

// Moves the quiescence search leaves out. Without check, the side to move
// may stand pat, so only captures that can still raise alpha are worth a
// search: not when the captured piece and a margin cannot reach alpha
// (futility), not when the exchange loses material, and not after the first
// two such moves. Recaptures, checks and promotions escape the futility test.
bool Worker::quiescence_skips_move(const Position& pos, Move m, bool gives_check, bool capture, int move_count,
                                   Square prev_sq, Value alpha, Value futility_base, Value& best_value) {
  if (best_value < -NON_DECISIVE_MAX) return false;  // in check and no move found yet: every evasion
  if (m.to_sq() != prev_sq && !gives_check && m.kind() != PROMOTION && futility_base >= -NON_DECISIVE_MAX) {
    if (move_count > QS_FUTILITY_MAX_MOVES) return true;
    const Value futility_value = futility_base + piece_value[pos.piece_on(m.to_sq())];
    if (futility_value <= alpha) {
      best_value = std::max(best_value, futility_value);
      return true;
    }
    if (!pos.see_ge(m, alpha - futility_base)) {
      best_value = std::max(best_value, std::min(alpha, futility_base));
      return true;
    }
  }
  return !capture || !pos.see_ge(m, QS_SEE_THRESHOLD);
}

// The quiescence search sees captures only. A side left with nothing but a
// king and blocked pawns right after losing a piece may have no legal move
// at all: a stalemate the stand-pat score would hide.
bool Worker::stalemated_after_capture(const Position& pos) {
  const Color us = pos.side_to_move();
  const Bitboard pawns = pos.pieces(us, PAWN);
  const Bitboard pushes = us == WHITE ? shift<8>(pawns) : shift<-8>(pawns);
  const Piece captured = pos.captured_piece();
  return !(pushes & ~pos.pieces()) && !pos.non_pawn_material(us) && captured != NO_PIECE &&
         type_of(captured) != PAWN && MoveList(pos).empty();
}

template <Worker::NodeKind nt>
Value Worker::quiescence(Position& pos, PlyRecord* ss, Value alpha, Value beta) {
  constexpr bool pv_node = nt == PV;

  if (alpha < 0 && pos.upcoming_repetition(ss->ply)) {
    alpha = value_draw();
    if (alpha >= beta) return alpha;
  }

  Move pv[PLY_MAX + 1];
  StateInfo st;

  if (pv_node) {
    ss->pv[0] = MOVE_NONE;
    pv[0] = MOVE_NONE;
    (ss + 1)->pv = pv;
    if (sel_depth < ss->ply + 1) sel_depth = ss->ply + 1;
  }
  ss->in_check = pos.checkers() != 0;

  if (pos.is_draw(ss->ply) || ss->ply > PLY_MAX - 1)
    return (ss->ply > PLY_MAX - 1 && !ss->in_check) ? evaluate(pos) : 0;

  // Any stored search result is at least as deep as this one.
  const TableView t = probe_table(pos, ss->ply);
  if (!pv_node && t.hit && t.entry.depth >= 0 && t.value != SCORE_NONE && table_bound_cuts(t.entry, t.value, beta))
    return t.value;

  // Stand pat: out of check the side to move need not capture, so the static
  // evaluation (or a better table bound) is a lower bound of the node.
  Value raw_eval = SCORE_NONE, best_value = -SCORE_INFINITE, futility_base = -SCORE_INFINITE;
  if (!ss->in_check) {
    const StaticEval eval = static_evaluation(pos, t, histories.correction_sum(pos, ss));
    raw_eval = eval.raw;
    ss->static_eval = best_value = eval.corrected;
    if (!is_decisive(t.value) && table_bound_beats(t.entry, t.value, best_value)) best_value = t.value;

    if (best_value >= beta) {
      best_value = (QS_STAND_PAT_EVAL_WEIGHT * best_value + QS_STAND_PAT_BETA_WEIGHT * beta) / 1024;
      if (!t.hit)
        t.writer.save(t.key, SCORE_NONE, false, BOUND_LOWER, EVAL_ONLY_DEPTH, MOVE_NONE, raw_eval, tt.generation());
      return best_value;
    }
    alpha = std::max(alpha, best_value);
    futility_base = ss->static_eval + QS_FUTILITY_MARGIN;
  }

  const PieceToHistory* cont_hist[6] = {(ss - 1)->cont_table, (ss - 2)->cont_table, (ss - 3)->cont_table,
                                        (ss - 4)->cont_table, (ss - 5)->cont_table, (ss - 6)->cont_table};
  MoveSelector selector(pos, t.move, 0, &histories.quiet, &histories.early_ply, &histories.capture, cont_hist,
                        histories.shared, ss->ply);
  const Move prev_move = (ss - 1)->current_move;
  const Square prev_sq = prev_move.is_ok() ? prev_move.to_sq() : NO_SQUARE;

  Move best_move = MOVE_NONE;
  int move_count = 0;
  for (Move m; (m = selector.next_move()) != MOVE_NONE;) {
    const bool gives_check = pos.gives_check(m);
    const bool capture = pos.is_tactical(m);
    move_count++;
    if (quiescence_skips_move(pos, m, gives_check, capture, move_count, prev_sq, alpha, futility_base, best_value))
      continue;

    if (pv_node) pv[0] = MOVE_NONE;
    make_move(pos, m, st, gives_check, capture, ss);
    const Value value = -quiescence<nt>(pos, ss + 1, -beta, -alpha);
    unmake_move(pos, m);

    if (value > best_value) {
      best_value = value;
      if (value > alpha) {
        best_move = m;
        if (pv_node) update_pv(ss->pv, m, (ss + 1)->pv);
        if (value >= beta) break;
        alpha = value;
      }
    }
  }

  if (!move_count) {
    if (ss->in_check) return mated_in(ss->ply);
    if (stalemated_after_capture(pos)) best_value = 0;
  }

  // A fail-high value leans towards beta.
  if (!is_decisive(best_value) && best_value > beta)
    best_value = (QS_FAIL_HIGH_VALUE_WEIGHT * best_value + QS_FAIL_HIGH_BETA_WEIGHT * beta) / 1024;

  t.writer.save(t.key, value_to_table(best_value, ss->ply), t.hit && t.entry.is_pv,
                best_value >= beta ? BOUND_LOWER : BOUND_UPPER, 0, best_move, raw_eval, tt.generation());
  return best_value;
}

// Iterative deepening (worker.cpp) starts the tree at the root.
template Value Worker::search<Worker::ROOT>(Position&, PlyRecord*, Value, Value, Depth, bool);

}  // namespace Tarnwick::Search
