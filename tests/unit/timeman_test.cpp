#include <gtest/gtest.h>

#include "search/timeman.h"
#include "search/worker.h"

using namespace Tarnwick;

namespace {

Search::LimitsType clock_limits(std::int64_t wtime, std::int64_t btime, std::int64_t winc, int movestogo) {
  Search::LimitsType limits;
  limits.time[WHITE] = wtime;
  limits.time[BLACK] = btime;
  limits.inc[WHITE] = winc;
  limits.movestogo = movestogo;
  limits.start_time = now_ms();
  return limits;
}

// A search at depth 20 with a steady score of 30 and 20 root moves.
IterationInput steady_iteration(Depth last_best_move_depth, std::uint64_t best_move_effort) {
  IterationInput in;
  in.best_value = 30;
  in.root_depth = 20;
  in.last_best_move_depth = last_best_move_depth;
  in.best_previous_average_score = 30;
  in.iteration_value = 30;
  in.worker_count = 1;
  in.best_move_effort = best_move_effort;
  in.main_nodes = 100000;
  in.root_move_count = 20;
  in.last_shown_score = 30;
  in.best_score = 30;
  return in;
}

}  // namespace

// A few clock situations whose optimum and maximum the time formulas fix.
TEST(TimeManager, OptimumAndMaximumForClockForms) {
  struct Case {
    std::int64_t wtime, btime, winc;
    int movestogo, ply;
    std::int64_t optimum, maximum;
  } cases[] = {
      {1000, 0, 0, 0, 0, 3, 10},                // short clock on move 1: time_left 1000 - 52 * 10
      {10000, 0, 0, 1, 20, 8800, 8800},         // last move before the control, no opponent term
      {60000, 60000, 1000, 0, 30, 4097, 28158},  // sudden death with increment
      {300000, 300000, 0, 40, 10, 7234, 41233},  // moves to go
  };
  for (const auto& c : cases) {
    TimeManager tm;
    auto limits = clock_limits(c.wtime, c.btime, c.winc, c.movestogo);
    tm.init(limits, WHITE, c.ply, TimeOptions{10, 0, false});
    EXPECT_EQ(tm.optimum(), c.optimum) << c.wtime << " " << c.btime << " mtg " << c.movestogo;
    EXPECT_EQ(tm.maximum(), c.maximum) << c.wtime << " " << c.btime << " mtg " << c.movestogo;
  }
}

// Over a grid of clocks: optimum <= maximum <= clock - overhead; both grow
// with the clock and with the increment (up to one unit: the times are
// truncated products that can land just below a whole number); less time than
// the opponent never lengthens the optimum, and pondering adds a quarter to it.
TEST(TimeManager, OptimumAndMaximumStayWithinTheClockAndGrowWithTimeAndIncrement) {
  struct Times {
    std::int64_t optimum, maximum;
  };
  auto times = [](std::int64_t clock, std::int64_t opponent, std::int64_t inc, int movestogo, int ply,
                  std::int64_t overhead, bool ponder = false) {
    TimeManager tm;
    auto limits = clock_limits(clock, opponent, inc, movestogo);
    tm.init(limits, WHITE, ply, TimeOptions{overhead, 0, ponder});
    return Times{tm.optimum(), tm.maximum()};
  };
  const std::int64_t clocks[] = {1000, 3000, 10000, 60000, 300000, 3600000};
  for (int movestogo : {0, 1, 5, 40})
    for (int ply : {0, 20, 80})
      for (std::int64_t overhead : {0, 10, 100})
        for (std::int64_t inc : {0, 100, 2000}) {
          Times previous{0, 0};
          for (std::int64_t clock : clocks) {
            const Times t = times(clock, clock, inc, movestogo, ply, overhead);
            SCOPED_TRACE(testing::Message() << "clock " << clock << " inc " << inc << " mtg " << movestogo
                                            << " ply " << ply << " overhead " << overhead);
            EXPECT_GE(t.optimum, 1);
            EXPECT_LE(t.optimum, t.maximum);
            EXPECT_LE(t.maximum, clock - overhead);
            EXPECT_GE(t.optimum + 1, previous.optimum);
            EXPECT_GE(t.maximum + 1, previous.maximum);
            previous = t;

            const Times more_inc = times(clock, clock, inc + 500, movestogo, ply, overhead);
            EXPECT_GE(more_inc.optimum + 1, t.optimum);
            EXPECT_GE(more_inc.maximum + 1, t.maximum);

            EXPECT_LE(times(clock, 2 * clock, inc, movestogo, ply, overhead).optimum, t.optimum);
            EXPECT_EQ(times(clock, clock, inc, movestogo, ply, overhead, true).optimum, t.optimum + t.optimum / 4);
          }
        }
}

TEST(TimeManager, NoOwnClockMeansUnlimitedAndPerGameAdjustIsKept) {
  TimeManager tm;
  auto limits = clock_limits(0, 5000, 0, 0);
  tm.init(limits, WHITE, 0, TimeOptions{});
  EXPECT_EQ(tm.optimum(), TimeManager::UNLIMITED);
  EXPECT_EQ(tm.maximum(), TimeManager::UNLIMITED);

  // The per-game scale is computed on the first clocked search only.
  limits = clock_limits(1000, 1000, 0, 0);
  tm.init(limits, WHITE, 0, TimeOptions{});
  const double adjust = tm.original_time_adjust;
  limits = clock_limits(50000, 1000, 0, 0);
  tm.init(limits, WHITE, 0, TimeOptions{});
  EXPECT_EQ(tm.original_time_adjust, adjust);
  tm.clear();
  EXPECT_LT(tm.original_time_adjust, 0);
}

TEST(TimeManager, NodesTimeTurnsTheClockIntoANodeBudget) {
  TimeManager tm;
  auto limits = clock_limits(1000, 1000, 10, 0);
  limits.movetime = 0;
  tm.init(limits, WHITE, 0, TimeOptions{10, 1000, false});
  EXPECT_TRUE(tm.uses_nodes_time());
  EXPECT_EQ(tm.available_nodes, 1000000);
  EXPECT_EQ(tm.period_bonus, 990000);
  EXPECT_EQ(limits.time[WHITE], 1000000);
  EXPECT_EQ(limits.inc[WHITE], 10000);
  EXPECT_EQ(limits.nodes_time, 1000);
  EXPECT_EQ(tm.elapsed(12345), 12345);

  // After the search the budget is charged, the increment credited.
  tm.update_available_nodes(limits, WHITE, 400000);
  EXPECT_EQ(tm.available_nodes, 610000);
  tm.update_available_nodes(limits, WHITE, 5000000);
  EXPECT_EQ(tm.available_nodes, 0);

  // A new moves-to-go period grants the period bonus.
  tm.available_nodes = 100;
  limits = clock_limits(1000, 1000, 10, 20);
  tm.init(limits, WHITE, 0, TimeOptions{10, 1000, false});
  EXPECT_EQ(tm.available_nodes, 100 + 990000);
  limits = clock_limits(1000, 1000, 10, 19);
  tm.init(limits, WHITE, 0, TimeOptions{10, 1000, false});
  EXPECT_EQ(tm.available_nodes, 100 + 990000);

  Search::LimitsType movetime;
  movetime.movetime = 50;
  tm.init(movetime, WHITE, 0, TimeOptions{10, 1000, false});
  EXPECT_EQ(movetime.movetime, 50000);
}

TEST(TimeManager, TimeCheckHardLimits) {
  TimeManager tm;
  tm.maximum_time = 100;
  Search::LimitsType clock = clock_limits(1000, 1000, 0, 0);
  Search::LimitsType movetime;
  movetime.movetime = 50;
  Search::LimitsType nodes;
  nodes.nodes = 5000;
  Search::LimitsType small_nodes;
  small_nodes.nodes = 1000;

  struct Case {
    const Search::LimitsType* limits;
    std::int64_t elapsed;
    std::uint64_t total_nodes;
    bool ponder, stop_on_ponderhit, stops;
    int counter;
  } cases[] = {
      {&clock, 100, 0, false, false, false, 512},
      {&clock, 101, 0, false, false, true, 512},
      {&clock, 10, 0, false, true, true, 512},   // ponderhit after the time was used up
      {&clock, 5000, 0, true, true, false, 512}, // no decision while pondering
      {&movetime, 49, 0, false, false, false, 512},
      {&movetime, 50, 0, false, false, true, 512},
      {&nodes, 0, 4999, false, false, false, 4},
      {&nodes, 0, 5000, false, false, true, 4},
      {&small_nodes, 0, 10, false, false, false, 0},
  };
  for (const auto& c : cases) {
    std::atomic<bool> stop{false};
    EXPECT_EQ(tm.check_time(*c.limits, c.elapsed, c.total_nodes, c.ponder, c.stop_on_ponderhit, stop), c.counter);
    EXPECT_EQ(stop.load(), c.stops) << "elapsed " << c.elapsed << " nodes " << c.total_nodes;
  }
}

// After an iteration the optimum is scaled by the search's state: more time
// for a falling score, for an unstable best move and for a best move that took
// few of the nodes; less for a best move that has stood for many iterations.
TEST(TimeManager, IterationCheckScalesTheOptimumByTheSearchState) {
  TimeManager tm;
  tm.optimum_time = 1000;
  tm.maximum_time = 100000;

  const IterationInput calm = steady_iteration(15, 60000);

  auto total = [&](const IterationInput& in) {
    double changes = 0;
    return tm.iteration_check(in, changes, 0).total_time;
  };
  const double base = total(calm);
  EXPECT_GT(base, 0);

  IterationInput falling = calm;
  falling.best_previous_average_score = 80;
  falling.iteration_value = 80;
  EXPECT_GT(total(falling), base);

  IterationInput unstable = calm;
  unstable.best_move_changes = 6;
  EXPECT_GT(total(unstable), base);

  IterationInput stable = calm;
  stable.last_best_move_depth = 5;
  EXPECT_LT(total(stable), base);

  IterationInput one_sided = calm;
  one_sided.best_move_effort = 99000;
  EXPECT_LT(total(one_sided), base);

  // The best-move changes of earlier iterations count half each time.
  IterationInput changed = calm;
  changed.best_move_changes = 4;
  double changes = 2;
  tm.iteration_check(changed, changes, 0);
  EXPECT_DOUBLE_EQ(changes, 5.0);
}

TEST(TimeManager, IterationCheckDecisions) {
  TimeManager tm;
  tm.optimum_time = 1000;
  tm.maximum_time = 5000;

  IterationInput in = steady_iteration(8, 90000);

  // No new iteration past half the planned time; a stop past all of it.
  double bmc = 0;
  const double total = tm.iteration_check(in, bmc, 0).total_time;
  ASSERT_LT(total, 5000);
  auto r = tm.iteration_check(in, bmc, std::int64_t(total * 0.5));
  EXPECT_EQ(r.action, IterationResult::Action::Continue);
  EXPECT_TRUE(r.increase_depth);
  EXPECT_FALSE(tm.iteration_check(in, bmc, std::int64_t(total * 0.5) + 1).increase_depth);
  EXPECT_EQ(tm.iteration_check(in, bmc, std::int64_t(total)).action, IterationResult::Action::Continue);
  EXPECT_EQ(tm.iteration_check(in, bmc, std::int64_t(total) + 1).action, IterationResult::Action::Stop);

  // A single legal move is played after at most 500 ms; pondering defers the stop.
  in.root_move_count = 1;
  EXPECT_EQ(tm.iteration_check(in, bmc, 501).action, IterationResult::Action::Stop);
  in.ponder = true;
  EXPECT_EQ(tm.iteration_check(in, bmc, 501).action, IterationResult::Action::StopOnPonderhit);
  in.ponder = false;
  in.root_move_count = 20;

  // Every shown line mates within 3 plies, or we are mated in 2.
  in.last_shown_score = SCORE_MATE - 3;
  EXPECT_EQ(tm.iteration_check(in, bmc, 0).action, IterationResult::Action::Stop);
  in.last_shown_score = SCORE_MATE - 4;
  EXPECT_EQ(tm.iteration_check(in, bmc, 0).action, IterationResult::Action::Continue);
  in.last_shown_score = 30;
  in.best_score = -SCORE_MATE + 2;
  EXPECT_EQ(tm.iteration_check(in, bmc, 0).action, IterationResult::Action::Stop);
}

// The main thread runs the time check when its down-counter runs out, and at
// the first node after a "ponderhit" however many counts are left.
TEST(TimeManager, TimeCheckDueOnCounterOrAtTheFirstNodeAfterPonderhit) {
  Search::UpdateContext updates;
  Search::SearchManager mgr(updates);

  mgr.calls_count = 3;
  EXPECT_FALSE(mgr.time_check_due());
  EXPECT_FALSE(mgr.time_check_due());
  EXPECT_TRUE(mgr.time_check_due());

  mgr.calls_count = 512;
  mgr.ponder.exchange(true);
  mgr.ponder_at_last_check = true;
  for (int i = 0; i < 100; ++i) ASSERT_FALSE(mgr.time_check_due()) << "node " << i;
  mgr.ponder.exchange(false);  // "ponderhit"
  EXPECT_TRUE(mgr.time_check_due());

  // A search that never pondered only counts down.
  mgr.ponder_at_last_check = false;
  mgr.calls_count = 2;
  EXPECT_FALSE(mgr.time_check_due());
  EXPECT_TRUE(mgr.time_check_due());
}
