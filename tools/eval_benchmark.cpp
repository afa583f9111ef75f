// Speed of the evaluation: evaluations per second along a search-like walk
// (incremental updates included), and the cost of a full refresh.
// Run: build/tools/eval_benchmark --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <vector>

#include "core/movegen.h"
#include "core/position.h"
#include "nnue/evaluate.h"
#include "nnue/layer_stack.h"

using namespace Tarnwick;
using namespace Tarnwick::Eval::NNUE;

namespace {

const char* const FENS[] = {
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "rnbqkb1r/pp1p1ppp/4pn2/2p5/2PP4/2N5/PP2PPPP/R1BQKBNR w KQkq - 0 4",
    "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 1 8",
    "2r2rk1/1b2qppp/p3pn2/1p6/3N4/1BP1Q3/PP3PPP/R3R1K1 w - - 0 18",
    "8/5pk1/6p1/3P3p/1p2K2P/6P1/8/8 w - - 0 45",
};

struct Setup {
  NetworkPtr net = make_network();
  std::unique_ptr<AccumulatorStack> stack = std::make_unique<AccumulatorStack>();
  std::unique_ptr<RefreshCache> cache = std::make_unique<RefreshCache>();
  Setup() {
    init_bitboards();
    Position::init();
    EvalFile ef;
    net->load_internal(ef);
    cache->reset(*net);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// Depth-first walk over the first few legal moves of every node, evaluating
// each node as the search would.
std::int64_t walk(Position& pos, Setup& s, StateInfo* states, int depth, std::int64_t& sink) {
  sink += Eval::evaluate(*s.net, pos, *s.stack, *s.cache, 0);
  if (depth == 0) return 1;
  std::int64_t nodes = 1;
  const MoveList moves(pos);
  int n = 0;
  for (Move m : moves) {
    if (++n > 6) break;
    BoardChange& change = s.stack->push(pos);
    pos.do_move(m, states[0], pos.gives_check(m), change);
    nodes += walk(pos, s, states + 1, depth - 1, sink);
    pos.undo_move(m);
    s.stack->pop();
  }
  return nodes;
}

void BM_EvaluateAlongSearchWalk(benchmark::State& state) {
  Setup& s = setup();
  std::vector<StateInfo> states(16);
  std::int64_t evaluations = 0, sink = 0;
  for (auto _ : state) {
    for (const char* fen : FENS) {
      StateInfo root;
      Position pos;
      pos.set_from_fen(fen, false, root);
      s.stack->reset();
      evaluations += walk(pos, s, states.data(), 4, sink);
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(evaluations);
}
BENCHMARK(BM_EvaluateAlongSearchWalk)->Unit(benchmark::kMillisecond);

// Both perspectives rebuilt: with the cache holding the same position (the
// common case after a king move) and with a cache reset to the biases.
void BM_FullRefresh(benchmark::State& state) {
  Setup& s = setup();
  const bool cold = state.range(0);
  StateInfo root;
  Position pos;
  pos.set_from_fen(FENS[0], false, root);
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      s.cache->reset(*s.net);
      state.ResumeTiming();
    }
    s.stack->reset();
    update_accumulators(pos, *s.net, *s.stack, *s.cache);
    benchmark::DoNotOptimize(s.stack->top().accumulation[0][0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The layer stack alone, on the transformed input of a middlegame position.
void BM_Propagate(benchmark::State& state) {
  Setup& s = setup();
  StateInfo root;
  Position pos;
  pos.set_from_fen(FENS[2], false, root);
  s.stack->reset();
  update_accumulators(pos, *s.net, *s.stack, *s.cache);
  TransformedInput input;
  transform(s.stack->top().accumulation[WHITE], s.stack->top().accumulation[BLACK], input, s.net->kept_halves());
  for (auto _ : state) benchmark::DoNotOptimize(propagate(s.net->stacks[31], input));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Propagate);

}  // namespace

BENCHMARK_MAIN();
