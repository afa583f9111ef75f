/*
 * Turns the raw network score into the one the search uses, and prints a report on how it comes
 * about. Both paths share one blending function, but the report passes zero optimism. Scores are
 * from the side to move's view until the report flips them to White's. The report works on its own
 * position, accumulator stack and cache.
 */
#include "nnue/evaluate.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <sstream>

#include "core/win_rate.h"
#include "nnue/layer_stack.h"

namespace Tarnwick::Eval {

// In 64 bits: a network with extreme parameters can output tens of millions,
// whose products here would overflow 32 bits. Below that every step has the
// same value as in 32 bits, and the clamp brings any output back into range.
int blend_network_score(int network_score, const Position& pos, int optimism) {
  const Color us = pos.side_to_move(), them = opponent(us);
  const std::int64_t nnue = network_score;
  const std::int64_t m = 208 * (pos.count(us, PAWN) - pos.count(them, PAWN)) + pos.non_pawn_material(us) -
                         pos.non_pawn_material(them);
  // Each factor squashes its value into the open range -1024 to 1024, and t is never negative when
  // material and network favour the same side. With m and nnue both 1024, each factor is 512 and
  // so is t.
  const std::int64_t t = ((m * 1024) / (std::abs(m) + 1024)) * ((nnue * 1024) / (std::abs(nnue) + 1024)) / 512;
  // Optimism counts only through t, so it has no effect with level material. In the example above,
  // zero optimism gives 1024 + 512 * 1024 / 65536 = 1032.
  std::int64_t v = nnue + (t * (nnue + optimism)) / 65536;
  v = v + (v * scaling_material(pos)) / MATERIAL_SCALING_DIVISOR;
  // With 63 on the counter, a third of the score is taken off.
  v = v - (v * pos.rule50_count()) / RULE50_DAMPING_DIVISOR;
  return int(std::clamp<std::int64_t>(v, -(SCORE_TB_BOUND - 1), SCORE_TB_BOUND - 1));
}

int evaluate(const NNUE::Network& network, const Position& pos, NNUE::AccumulatorStack& stack,
             NNUE::RefreshCache& cache, int optimism) {
  return blend_network_score(NNUE::evaluate_network(network, pos, stack, cache), pos, optimism);
}

namespace {

std::string pawns_text(Value v, const Position& pos) {
  std::ostringstream ss;
  ss << std::showpos << std::fixed << std::setprecision(2) << to_centipawns(v, pos) / 100.0;
  return ss.str();
}

}  // namespace

std::string trace(const Position& original, bool chess960, const NNUE::Network& network) {
  using namespace NNUE;
  StateInfo si;
  Position pos;
  pos.set_from_fen(original.fen(), chess960, si);

  std::ostringstream out;
  out << "\n";
  if (pos.checkers()) {
    out << "Final evaluation: none (in check)\n";
    return out.str();
  }

  auto stack = std::make_unique<AccumulatorStack>();
  auto cache = std::make_unique<RefreshCache>();
  // Must precede the update, which may build on cache entries and needs this network's biases in
  // them.
  cache->reset(network);
  update_accumulators(pos, network, *stack, *cache);
  const Color us = pos.side_to_move();
  TransformedInput input;
  // The side to move comes first. The bucket plays no part here, so one input serves every layer
  // stack below.
  transform(stack->top().accumulation[us], stack->top().accumulation[opponent(us)], input, network.kept_halves());

  const int used = output_bucket(pos);
  out << "\nNNUE network contributions (Normalized, " << (us == WHITE ? "White to move)" : "Black to move)") << "\n";
  out << "+------------+------------+\n|   Bucket   | Evaluation |\n+------------+------------+\n";
  for (int b = 0; b < LAYER_STACKS; ++b) {
    const int score = scale_output(propagate(network.stacks[b], input));
    // The sign comes from the raw score, so a small negative one that rounds to zero still shows a
    // minus.
    out << "|  " << std::left << std::setw(10) << b << std::right << "|  "
        << (score < 0 ? '-' : score > 0 ? '+' : ' ') << std::fixed << std::setprecision(2) << std::setw(6)
        << std::abs(to_centipawns(score, pos)) / 100.0 << "   |" << (b == used ? " <-- this bucket is used" : "")
        << "\n";
  }
  out << "+------------+------------+\n\n";

  const int nnue = scale_output(propagate(network.stacks[used], input));
  const int white_nnue = us == WHITE ? nnue : -nnue;
  const int final_value = blend_network_score(nnue, pos, 0);
  const int white_final = us == WHITE ? final_value : -final_value;
  out << "NNUE evaluation          " << std::showpos << nnue << std::noshowpos << " (side to move, internal units)\n";
  out << "NNUE evaluation        " << pawns_text(white_nnue, pos) << " (white side)\n";
  out << "Final evaluation      " << pawns_text(white_final, pos) << " (white side) [with scaled NNUE, ...]\n";
  out << "\n";
  return out.str();
}

}  // namespace Tarnwick::Eval
