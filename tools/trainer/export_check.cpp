/*
 * Writes the float network in the engine's integer format, then reads a file back and measures it
 * on sample positions. Each sample is scored by the engine with the loaded file, by the trainer's
 * integer pass and by its float pass. The two integer scores must match exactly; the float gap is
 * only averaged and maximised. File trouble throws, while a mismatch is counted.
 */
#include "trainer/export_check.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "nnue/accumulator.h"
#include "nnue/layer_stack.h"
#include "trainer/model.h"
#include "trainer/quantised_forward.h"
#include "trainer/training_set.h"

namespace Tarnwick::Training {

void export_network(const FloatNetwork& net, const std::string& path, const std::string& description) {
  NetworkPtr q = make_network();
  net.quantise(*q);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The flush forces buffered bytes out here, so a late write failure throws instead of being lost
  // in the destructor.
  if (!out || !q->write_network(out, description) || !out.flush())
    throw std::runtime_error("cannot write the network file " + path);
}

ExportCheck check_export(const FloatNetwork& net, bool use_factoriser, const std::string& path,
                         const std::vector<CheckPosition>& positions) {
  NetworkPtr loaded = make_network();
  {
    std::ifstream in(path, std::ios::binary);
    if (!in || !loaded->read_network(in)) throw std::runtime_error("the engine cannot read " + path);
  }
  auto stack = std::make_unique<AccumulatorStack>();
  auto cache = std::make_unique<RefreshCache>();
  cache->reset(*loaded);
  auto state = std::make_unique<ForwardState>();

  ExportCheck check;
  std::vector<std::uint32_t> rows[2];
  for (const auto& [fen, chess960] : positions) {
    StateInfo si;
    Position pos;
    if (pos.set_from_fen(fen, chess960, si)) throw std::runtime_error("bad check position " + fen);
    const Color us = pos.side_to_move();
    active_rows(pos, us, rows[0]);
    active_rows(pos, opponent(us), rows[1]);
    // Side to move first, opponent second. This holds pointers into rows, which the next position
    // refills.
    const ActiveRows active{{rows[0].data(), rows[1].data()}, {int(rows[0].size()), int(rows[1].size())}};
    const int bucket = output_bucket(pos);

    stack->reset();
    const int engine = evaluate_network(*loaded, pos, *stack, *cache);
    const int quantised = quantised_forward(net, active, bucket);
    const double difference = engine - forward(net, active, bucket, use_factoriser, *state);
    const double error = std::abs(difference);
    // Differences of +3 and -1 give a bias of 1 but a mean error of 2.
    check.mean_float_bias += difference;
    if (engine != quantised && check.mismatches++ == 0)
      check.first_mismatch = fen + ": engine " + std::to_string(engine) + ", trainer " + std::to_string(quantised);
    check.mean_float_error += error;
    check.max_float_error = std::max(check.max_float_error, error);
    ++check.positions;
  }
  if (check.positions) {
    check.mean_float_error /= check.positions;
    check.mean_float_bias /= check.positions;
  }
  return check;
}

}  // namespace Tarnwick::Training
