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

struct PlannedTimes {
  std::int64_t optimum, maximum;
};

PlannedTimes planned_times(std::int64_t clock, std::int64_t opponent, std::int64_t inc, int movestogo, int ply,
                           std::int64_t overhead, bool ponder = false) {
  TimeManager tm;
  auto limits = clock_limits(clock, opponent, inc, movestogo);
  tm.init(limits, WHITE, ply, TimeOptions{overhead, 0, ponder});
  return {tm.optimum(), tm.maximum()};
}

struct ClockForm {
  const char* name;
  std::int64_t clock, inc;
  int movestogo;
};

// The clocks a GUI sends, each checked at several move overheads and plies.
constexpr ClockForm CLOCK_FORMS[] = {
    {"sudden death", 60000, 0, 0},
    {"long sudden death", 3600000, 0, 0},
    {"short sudden death", 1000, 0, 0},
    {"increment", 60000, 1000, 0},
    {"increment larger than the clock", 1000, 2000, 0},
    {"moves to go", 300000, 0, 40},
    {"moves to go with increment", 120000, 500, 20},
    {"last move before the control", 10000, 0, 1},
};
constexpr std::int64_t OVERHEADS[] = {0, 10, 100};
constexpr int PLIES[] = {0, 40, 100};

// One clock form at one move overhead and ply; plan() may vary the clocks.
struct ClockCase {
  ClockForm form;
  std::int64_t overhead;
  int ply;

  PlannedTimes plan(std::int64_t clock, std::int64_t opponent, std::int64_t inc, bool ponder = false) const {
    return planned_times(clock, opponent, inc, form.movestogo, ply, overhead, ponder);
  }
  PlannedTimes plan() const { return plan(form.clock, form.clock, form.inc); }
};

// Runs check(clock_case) for every clock form at every overhead and ply.
template <typename Check>
void for_every_clock_case(Check check) {
  for (const ClockForm& form : CLOCK_FORMS)
    for (std::int64_t overhead : OVERHEADS)
      for (int ply : PLIES) {
        SCOPED_TRACE(testing::Message() << form.name << ", overhead " << overhead << ", ply " << ply);
        check(ClockCase{form, overhead, ply});
      }
}

}  // namespace

// The optimum is at least a millisecond, the maximum never below it, and
// neither plans past the clock less the move overhead.
TEST(TimeManager, OptimumAndMaximumStayWithinTheClockForEveryClockForm) {
  for_every_clock_case([](const ClockCase& c) {
    const PlannedTimes t = c.plan();
    EXPECT_GE(t.optimum, 1);
    EXPECT_LE(t.optimum, t.maximum);
    EXPECT_LE(t.maximum, c.form.clock - c.overhead);
  });
}

// More time or more increment never shortens the optimum or the maximum. The
// increment may cost one millisecond: with a larger time left the same share
// of the clock can truncate just below the whole number.
TEST(TimeManager, OptimumAndMaximumGrowWithTimeAndIncrement) {
  for_every_clock_case([](const ClockCase& c) {
    const PlannedTimes t = c.plan();
    for (std::int64_t factor : {2, 10}) {
      const std::int64_t clock = c.form.clock * factor;
      const PlannedTimes more_time = c.plan(clock, clock, c.form.inc);
      EXPECT_GE(more_time.optimum, t.optimum) << "clock x" << factor;
      EXPECT_GE(more_time.maximum, t.maximum) << "clock x" << factor;
    }
    for (std::int64_t extra : {100, 500, 5000}) {
      const PlannedTimes more_inc = c.plan(c.form.clock, c.form.clock, c.form.inc + extra);
      EXPECT_GE(more_inc.optimum + 1, t.optimum) << "increment +" << extra;
      EXPECT_GE(more_inc.maximum + 1, t.maximum) << "increment +" << extra;
    }
  });
}

// Less time than the opponent never lengthens the optimum; pondering never
// shortens it (the opponent's thinking time is partly ours) and leaves the hard
// maximum alone.
TEST(TimeManager, ClockDeficitShortensAndPonderingLengthensOnlyTheOptimum) {
  for_every_clock_case([](const ClockCase& c) {
    const PlannedTimes t = c.plan();
    EXPECT_LE(c.plan(c.form.clock, 2 * c.form.clock, c.form.inc).optimum, t.optimum);
    const PlannedTimes pondering = c.plan(c.form.clock, c.form.clock, c.form.inc, true);
    EXPECT_GE(pondering.optimum, t.optimum);
    EXPECT_EQ(pondering.maximum, t.maximum);
  });
}

// A clock that cannot even pay the move overhead leaves nothing to plan: the
// search gets the one-millisecond minimum, and no extension past it.
TEST(TimeManager, ClockAtOrBelowTheOverheadGetsTheMinimum) {
  constexpr std::int64_t overhead = 10;
  for (std::int64_t clock : {std::int64_t(1), overhead / 2, overhead})
    for (int movestogo : {0, 1, 40})
      for (int ply : PLIES) {
        SCOPED_TRACE(testing::Message() << "clock " << clock << ", movestogo " << movestogo << ", ply " << ply);
        const PlannedTimes t = planned_times(clock, clock, 0, movestogo, ply, overhead);
        EXPECT_EQ(t.optimum, 1);
        EXPECT_EQ(t.maximum, 1);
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
