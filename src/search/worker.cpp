// Iterative deepening with aspiration windows and multi-PV, the keeping of
// mate scores across iterations, and the main worker's procedure around the
// search: timing, the vote among threads, the skill choice and the reports.
#include "search/worker.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "search/best_thread.h"
#include "search/thread.h"

namespace Tarnwick::Search {

namespace {

// Scores of exactly -SCORE_TB_BOUND + 1, which value_from_table returns for a loss degraded by the
// fifty-move rule, do not count as decisive.
constexpr Value DECISIVE_LOSS = -(SCORE_TB_BOUND - 1);  // scores below this are decisive losses

// -SCORE_INFINITE stands for a move without a score, so it is not taken for a loss.
bool decisive_loss(Value v) { return v < DECISIVE_LOSS && v != -SCORE_INFINITE; }

}  // namespace

// SCORE_INFINITE in best_previous_score marks that no earlier search exists; iterative_deepening
// then seeds iter_value with 0 instead.
void SearchManager::clear() {
  previous_time_reduction = 0.85;
  calls_count = 0;
  best_previous_score = SCORE_INFINITE;
  best_previous_average_score = SCORE_INFINITE;
  tm.clear();
}

Worker::Worker(SharedState& shared_state, std::unique_ptr<SearchManager> search_manager, std::size_t thread_index,
               std::size_t numa_thread_index, std::size_t numa_thread_total, std::size_t node)
    : thread_idx(thread_index),
      numa_thread_idx(numa_thread_index),
      numa_thread_count(numa_thread_total),
      numa_node(node),
      shared(shared_state),
      settings(shared_state.settings),
      threads(shared_state.threads),
      tt(shared_state.tt),
      manager(std::move(search_manager)),
      stop_flag(&shared_state.threads.stop),
      increase_depth_flag(&shared_state.threads.increase_depth) {
  histories.attach(shared_state.node_histories.at(node).get(), numa_thread_index, numa_thread_total);
}

Worker::~Worker() = default;

void Worker::clear() {
  histories.clear_histories();
  // The refresh cache is rebuilt from this network, so the pointer must be set first.
  network = &shared.networks[numa_node];
  refresh_cache.reset(*network);
  if (manager) manager->clear();
}

void Worker::start_searching() {
  network = &shared.networks[numa_node];
  accumulators.reset();

  if (!is_main()) {
    iterative_deepening();
    return;
  }
  main_search();
}

void Worker::main_search() {
  SearchManager& mgr = *manager;
  const Color us = root_pos.side_to_move();

  // In nodes-time mode init rewrites the clock fields and nodes_time in limits, so it has to run
  // before anything below reads them.
  mgr.tm.init(limits, us, root_pos.game_ply(), settings.time);
  mgr.ponder_at_last_check = limits.ponder_mode;  // a "ponderhit" may already have come
  tt.new_generation();
  if (mgr.updates.on_search_start) mgr.updates.on_search_start();

  // The helpers have not been started yet, so this path can return without stopping or waiting for
  // them. In check the score is a mate against us, otherwise 0 for stalemate.
  if (root_moves.empty()) {
    if (mgr.updates.on_no_moves)
      mgr.updates.on_no_moves(InfoNoMoves{0, make_score(root_pos.checkers() ? -SCORE_MATE : 0, root_pos)});
    if (mgr.updates.on_best_move) mgr.updates.on_best_move(format_move(MOVE_NONE, root_pos.is_chess960()), "");
    return;
  }

  threads.start_searching();
  const bool report_current = iterative_deepening();

  // "go infinite" and pondering keep the search alive until stopped. The
  // search itself is over, so the thread looks at the flags once a
  // millisecond instead of spinning on a core.
  while (!stop_flag->load(std::memory_order_relaxed) &&
         (mgr.ponder.load(std::memory_order_relaxed) || limits.infinite))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // The main worker may have ended on limits.depth, which helpers ignore. Without this flag the
  // wait below would last until they ran out of depth. Only after the wait are their node counts
  // and root moves final.
  stop_flag->exchange(true);
  threads.wait_for_search_finished();

  if (limits.nodes_time) mgr.tm.update_available_nodes(limits, us, threads.nodes_searched());

  const Skill skill(settings.skill_level, settings.limit_strength, settings.elo);

  Worker* best = this;
  // vote_best_thread returns an index into firsts, which is used on threads, so both must keep the
  // same order. With a depth limit or a skill level the main worker's own result stands.
  if (!limits.depth && !skill.enabled() && threads.size() > 1) {
    std::vector<const RootMove*> firsts;
    for (const auto& th : threads) firsts.push_back(&th->worker->root_moves[0]);
    best = threads[vote_best_thread(firsts)].worker.get();
  }

  mgr.best_previous_score = best->root_moves[0].score;
  mgr.best_previous_average_score = best->root_moves[0].average_score;

  // A one-move line gets a ponder move from the table when it holds a legal reply.
  bool extended = false;
  RootMove& chosen = best->root_moves[0];
  if (chosen.pv.size() == 1) {
    StateInfo st;
    Position& pos = best->root_pos;
    pos.do_move(chosen.pv[0], st);
    if (!pos.is_draw(1)) {
      auto [hit, data, writer] = tt.probe(pos.table_key());
      (void)writer;
      // The table compares only part of the key, so the entry may belong to another position; its
      // move is played only if it is legal here.
      if (hit && pos.is_legal_move(data.move)) {
        chosen.pv.push_back(data.move);
        extended = true;
      }
    }
    pos.undo_move(chosen.pv[0]);
  }

  if (!report_current || best != this || extended) mgr.publish_pv(*best, threads, tt, best->root_depth);

  if (mgr.updates.on_best_move) {
    const bool chess960 = root_pos.is_chess960();
    const std::string best_text = format_move(chosen.pv[0], chess960);
    const std::string ponder_text = chosen.pv.size() > 1 ? format_move(chosen.pv[1], chess960) : std::string();
    mgr.updates.on_best_move(best_text, ponder_text);
  }
}

// Runs on every worker; those without a manager skip reports, timing and skill. The result is true
// only if the last published lines still match root_moves, otherwise main_search publishes again.
bool Worker::iterative_deepening() {
  SearchManager* mgr = manager.get();

  // The stack keeps 7 records in front of the root for the history look-ups.
  PlyRecord stack[256] = {};
  PlyRecord* ss = stack + 7;
  Move root_pv[PLY_MAX + 1];
  for (int i = 7; i > 0; --i) {
    (ss - i)->cont_table = histories.continuation_sentinel();
    (ss - i)->cont_correction = histories.continuation_correction_sentinel();
    (ss - i)->static_eval = SCORE_NONE;
  }
  for (int i = 0; i < 256 - 7; ++i) (ss + i)->ply = i;
  root_pv[0] = MOVE_NONE;
  ss->pv = root_pv;

  // The first four iterations have no older value of their own to compare with, so the slots start
  // from the previous search's score.
  if (mgr)
    for (Value& v : mgr->iter_value) v = mgr->best_previous_score == SCORE_INFINITE ? 0 : mgr->best_previous_score;

  Skill skill(settings.skill_level, settings.limit_strength, settings.elo);

  std::size_t multi_pv = settings.multi_pv;
  // A limited skill needs several candidates to choose from, but never more than there are root
  // moves: with two legal moves multi_pv becomes 2.
  if (skill.enabled() && multi_pv < 4) multi_pv = 4;
  multi_pv = std::min(multi_pv, root_moves.size());

  histories.rescale_at_search_start();

  Value best_value = -SCORE_INFINITE;
  std::vector<Move> last_best_line;
  Value last_best_score = -SCORE_INFINITE;
  Depth last_best_move_depth = 0;
  int search_again = 0;
  int depth_carry = 0;
  int iter_idx = 0;
  double time_reduction = 1.0;
  bool report_current = false;
  if (mgr) mgr->best_move_change_total = 0.0;

  const Color us = root_pos.side_to_move();

  while (root_depth < 245 && !stopped() && !(mgr && limits.depth && root_depth >= limits.depth)) {
    ++root_depth;
    // The threshold falls with depth: 2950 at depth 10, 1300 at depth 20, and close to 750 at the
    // end.
    const int lopsided_threshold = 220000 / (root_depth * root_depth) + 750;

    for (std::size_t i = 0; i < root_moves.size(); ++i) {
      RootMove& rm = root_moves[i];
      rm.previous_score = rm.score;
      rm.previous_pv = rm.pv;
      rm.in_multipv = i < multi_pv;
    }

    std::size_t pv_first = 0;
    pv_last = 0;
    // Each iteration started while the flag is off lowers base, so the searched depth hardly grows
    // although root_depth does. search_again values 0, 1, 2, 3, 4 give base 0, -1, -2, -3, -3.
    if (!increase_depth_flag->load(std::memory_order_relaxed)) ++search_again;
    const int base = -((3 * search_again + 3) / 4);
    report_current = false;

    for (pv_idx = 0; pv_idx < multi_pv; ++pv_idx) {
      // [pv_first, pv_last) is the group of moves with equal tb_rank. Ranks 5, 5, 3 give the
      // groups [0, 2) and [2, 3). The sorts below stay inside a group, so a search score cannot
      // lift a move above a better rank.
      if (pv_idx == pv_last) {
        pv_first = pv_idx;
        for (pv_last++; pv_last < root_moves.size(); pv_last++)
          if (root_moves[pv_last].tb_rank != root_moves[pv_first].tb_rank) break;
      }

      const RootMove& current = root_moves[pv_idx];
      prev_best_len = int(std::min<std::size_t>(current.pv.size(), PLY_MAX));
      std::copy(current.pv.begin(), current.pv.begin() + prev_best_len, prev_best_line);
      sel_depth = 0;

      // The window is wider on the side away from zero: an average of 200 gives 190..220, and -200
      // gives -220..-190.
      const Value avg = current.average_score;
      int delta_low, delta_high;
      if (avg < 0) {
        delta_low = -avg / 20 + 10;
        delta_high = 10;
      } else {
        delta_low = 10;
        delta_high = avg / 20 + 10;
      }
      Value alpha = std::max(avg - delta_low, -SCORE_INFINITE);
      Value beta = std::min(avg + delta_high, SCORE_INFINITE);

      root_lopsided = current.previous_score != -SCORE_INFINITE &&
                      std::abs(current.previous_score) >= lopsided_threshold;

      // Grows with the average score but stays below 456 in size: an average of 85 gives 85 * 456
      // / 170 = 228.
      optimism[us] = avg * 456 / (std::abs(avg) + 85);
      optimism[opponent(us)] = -optimism[us];

      if (pv_idx == 0) depth_carry = std::max(depth_carry - 2, 0);
      int failed_high = 0;

      // Aspiration windows: widen on the failing side until the score fits.
      for (;;) {
        // Every fail high in a row takes one ply off the repeat. With root_depth 12, base -1,
        // failed_high 2 and depth_carry 1 the search runs at depth 8.
        const Depth adjusted = std::clamp(base + root_depth - failed_high - depth_carry, 1, 245);
        best_value = search<ROOT>(root_pos, ss, alpha, beta, adjusted, false);

        // Stable, so moves with equal scores keep their earlier order; lines before pv_idx are
        // already settled and stay untouched. It also runs after a stop, ahead of the break.
        std::stable_sort(root_moves.begin() + pv_idx, root_moves.begin() + pv_last);

        if (stopped()) break;

        if (mgr && multi_pv == 1) {
          if (alpha < best_value && best_value < beta) break;
          if (nodes.load(std::memory_order_relaxed) > 10000000) mgr->publish_pv(*this, threads, tt, root_depth);
        }

        // With a window of 190..220 and a result of 150, the next window is 140..190. The full
        // depth returns, and an earlier decision to stop on ponderhit is withdrawn because the
        // score has dropped.
        if (best_value <= alpha) {
          beta = alpha;
          alpha = std::max(best_value - delta_low, -SCORE_INFINITE);
          failed_high = 0;
          if (mgr) mgr->stop_on_ponderhit.store(false);
        } else if (best_value >= beta) {
          // With the same window, deltas of 10 and 20 and a result of 240, the next window is
          // 210..260.
          const Value new_beta = std::min(best_value + delta_high, SCORE_INFINITE);
          alpha = std::max(beta - delta_low, alpha);
          beta = new_beta;
          ++failed_high;
        } else
          break;

        // Both margins grow by 47/128, rounded down: 10, 13, 17.
        delta_low += delta_low * 47 >> 7;
        delta_high += delta_high * 47 >> 7;
      }

      // One fail high leaves a carry of 3, three leave 4. It also lowers the depth of the
      // remaining lines of this iteration, then shrinks by 2 per iteration.
      if (failed_high > 0 && pv_idx == 0) depth_carry = (failed_high + 1) / 2 + 2;

      if (stopped() && pv_idx > 0) apply_interrupted_multipv_rules(root_moves, pv_idx, multi_pv);

      std::stable_sort(root_moves.begin() + pv_first, root_moves.begin() + pv_idx + 1);

      if (mgr && !stopped()) {
        if (pv_idx + 1 == multi_pv) {
          mgr->publish_pv(*this, threads, tt, root_depth);
          report_current = true;
        } else if (nodes.load(std::memory_order_relaxed) > 10000000)
          mgr->publish_pv(*this, threads, tt, root_depth);
      }

      // Leaving here keeps pv_idx on the interrupted line, which the test for pv_idx == 0 below
      // relies on.
      if (stopped()) break;
    }

    // Keep a mate found earlier when a later iteration, searched less
    // completely, reports a shorter or only bounded score.
    RootMove& first = root_moves[0];
    // A smaller absolute score means a longer mate or none at all, so the earlier result counts as
    // lost; a mere bound does too.
    const bool lost = !(last_best_score == -SCORE_INFINITE || std::abs(last_best_score) <= SCORE_TB_WIN) &&
                      (std::abs(first.score) < std::abs(last_best_score) || first.score_lowerbound ||
                       first.score_upperbound);
    bool restore = false;
    if (!stopped()) {
      if (last_best_line.empty() || last_best_line[0] != first.pv[0]) last_best_move_depth = root_depth;
      if (!lost) {
        last_best_line = first.pv;
        last_best_score = first.score;
      } else
        restore = first.score != -SCORE_INFINITE && !last_best_line.empty();
    } else if (pv_idx == 0 && decisive_loss(first.score) && !first.score_lowerbound && !first.score_upperbound) {
      // The first line was cut off while showing a decisive loss. The last completed line replaces
      // it, or, if there is none, the score is marked as a bound.
      if (last_best_line.empty())
        first.score_lowerbound = true;
      else
        restore = true;
    } else
      restore = lost && first.score != -SCORE_INFINITE && !last_best_line.empty();

    if (restore) {
      auto it = std::find(root_moves.begin(), root_moves.end(), last_best_line[0]);
      if (it != root_moves.end()) {
        // Rotating moves the kept move to the front and preserves the order of the others: A B C D
        // with C kept becomes C A B D.
        std::rotate(root_moves.begin(), it, it + 1);
        RootMove& rm = root_moves[0];
        rm.score = rm.uci_score = last_best_score;
        rm.pv = last_best_line;
        rm.score_lowerbound = rm.score_upperbound = false;
        report_current = false;
      }
    }

    // limits.mate counts moves and the score counts plies: a limit of 3 stops at a mate within 6
    // plies, for either side.
    if (limits.mate && !stopped() && std::abs(root_moves[0].score) >= SCORE_MATE_BOUND &&
        2 * limits.mate >= SCORE_MATE - std::abs(root_moves[0].score))
      stop_flag->exchange(true);

    if (!mgr) continue;

    if (skill.enabled() && skill.time_to_pick(root_depth)) skill.pick_best(root_moves, multi_pv);

    // Must run before iter_value is overwritten below, since it reads the value stored in this
    // slot four iterations ago.
    if (limits.use_time_management() && !stopped() && !mgr->stop_on_ponderhit.load())
      iteration_time_check(best_value, last_best_move_depth, iter_idx, multi_pv, time_reduction);

    mgr->iter_value[iter_idx] = best_value;
    iter_idx = (iter_idx + 1) & 3;
  }

  if (!mgr) return false;

  mgr->previous_time_reduction = time_reduction;

  if (skill.enabled()) {
    // Uses the pick made during the search, or makes one now if none was made.
    const Move chosen = skill.best ? skill.best : skill.pick_best(root_moves, multi_pv);
    auto it = std::find(root_moves.begin(), root_moves.end(), chosen);
    if (it != root_moves.end()) {
      std::swap(root_moves[0], *it);
      report_current = false;
    }
  }
  return report_current;
}

void Worker::check_time() {
  SearchManager& mgr = *manager;
  const std::uint64_t total = threads.nodes_searched();
  const std::int64_t elapsed = mgr.tm.elapsed(total);
  const bool pondering = mgr.ponder.load(std::memory_order_relaxed);
  mgr.ponder_at_last_check = pondering;
  // The returned value reloads the down-counter; a hard limit sets stop_flag inside the call.
  mgr.calls_count = mgr.tm.check_time(limits, elapsed, total, pondering,
                                      mgr.stop_on_ponderhit.load(std::memory_order_relaxed), *stop_flag);
}

void Worker::iteration_time_check(Value best_value, Depth last_best_move_depth, int iter_idx, std::size_t multi_pv,
                                  double& time_reduction) {
  SearchManager& mgr = *manager;

  IterationInput in;
  in.best_value = best_value;
  in.root_depth = root_depth;
  in.last_best_move_depth = last_best_move_depth;
  in.best_previous_average_score = mgr.best_previous_average_score;
  in.iteration_value = mgr.iter_value[iter_idx];
  in.previous_time_reduction = mgr.previous_time_reduction;
  // exchange reads and resets in one step, so a change counted meanwhile by a running worker is
  // not lost.
  for (const auto& th : threads) in.best_move_changes += th->worker->best_move_changes.exchange(0);
  in.worker_count = threads.size();
  in.best_move_effort = root_moves[0].effort;
  // The effort comes from this worker's root move, so it is paired with this worker's nodes, not
  // the pool's total.
  in.main_nodes = nodes.load(std::memory_order_relaxed);
  in.root_move_count = root_moves.size();
  in.last_shown_score = root_moves[multi_pv - 1].score;
  in.best_score = root_moves[0].score;
  in.ponder = mgr.ponder.load();
  in.nodes_time = limits.nodes_time;

  const IterationResult r =
      mgr.tm.iteration_check(in, mgr.best_move_change_total, mgr.tm.elapsed(threads.nodes_searched()));
  time_reduction = r.time_reduction;
  switch (r.action) {
    case IterationResult::Action::Stop:
      stop_flag->exchange(true);
      break;
    case IterationResult::Action::StopOnPonderhit:
      // The search goes on while pondering. The flag suspends further iteration checks until a
      // fail low clears it, and check_time receives it.
      mgr.stop_on_ponderhit.exchange(true);
      break;
    case IterationResult::Action::Continue:
      increase_depth_flag->exchange(r.increase_depth);
      break;
  }
}

}  // namespace Tarnwick::Search
