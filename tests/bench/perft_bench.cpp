// Move generation and move making speed: perft nodes per second, one thread.
// The counter "nodes/s" is the number of leaf positions counted per second.
#include <benchmark/benchmark.h>

#include <string>

#include "core/bitboard.h"
#include "core/movegen.h"
#include "core/position.h"

using namespace Tarnwick;

namespace {

void run_perft(benchmark::State& state, const std::string& fen, int depth) {
  static const bool initialised = [] {
    init_bitboards();
    Position::init();
    return true;
  }();
  (void)initialised;

  Position pos;
  StateInfo st;
  if (pos.set_from_fen(fen, false, st)) {
    state.SkipWithError("bad FEN");
    return;
  }
  std::uint64_t nodes = 0;
  for (auto _ : state) {
    nodes += perft_count(pos, depth);
    benchmark::ClobberMemory();
  }
  state.counters["nodes/s"] = benchmark::Counter(double(nodes), benchmark::Counter::kIsRate);
  state.counters["nodes"] = double(nodes / state.iterations());
}

void BM_PerftStartDepth6(benchmark::State& state) { run_perft(state, START_FEN, 6); }
void BM_PerftKiwipeteDepth5(benchmark::State& state) {
  run_perft(state, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 5);
}

}  // namespace

BENCHMARK(BM_PerftStartDepth6)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_PerftKiwipeteDepth5)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

BENCHMARK_MAIN();
