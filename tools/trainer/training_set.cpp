#include "trainer/training_set.h"

#include <stdexcept>

#include "nnue/features.h"
#include "nnue/evaluate.h"
#include "nnue/layer_stack.h"
#include "trainer/float_network.h"
#include "training/game_records.h"

namespace Tarnwick::Training {

void active_rows(const Position& pos, Color perspective, std::vector<std::uint32_t>& out) {
  out.clear();
  const Square ksq = pos.king_square(perspective);
  const int psq_base = feature_variant(pos, perspective) * PSQ_FEATURES;
  for (Bitboard b = pos.pieces(); b;) {
    const Square s = pop_lsb(b);
    out.push_back(std::uint32_t(psq_base + psq_index(perspective, ksq, pos.piece_on(s), s)));
  }
  auto add_threat_row = [&](int index) { out.push_back(std::uint32_t(THREAT_ROW_BASE + index)); };
  for_each_active_threat(pos, perspective, add_threat_row);
  for_each_pawn_pair(pos, perspective, add_threat_row);
}

float eval_gain(const Position& pos) {
  return (1.0f + float(Eval::scaling_material(pos)) / float(Eval::MATERIAL_SCALING_DIVISOR)) *
         (1.0f - float(pos.rule50_count()) / float(Eval::RULE50_DAMPING_DIVISOR));
}

void TrainingSet::add(const Position& pos, int score, int result) {
  Sample s;
  s.offset = rows.size();
  const Color us = pos.side_to_move();
  for (int side = 0; side < 2; ++side) {
    active_rows(pos, side == 0 ? us : opponent(us), scratch);
    if (scratch.size() > 0xFFFF) throw std::runtime_error("too many active features");
    s.count[side] = std::uint16_t(scratch.size());
    rows.insert(rows.end(), scratch.begin(), scratch.end());
  }
  s.bucket = std::uint8_t(output_bucket(pos));
  s.result = std::int8_t(result);
  s.score = std::int16_t(score);
  s.eval_gain = eval_gain(pos);
  if (samples.size() % 64 == 0 && checks.size() < 256) checks.push_back({pos.fen(), pos.is_chess960()});
  samples.push_back(s);
}

std::uint64_t TrainingSet::load(const std::string& path, std::uint64_t limit) {
  const std::size_t before = samples.size();
  for_each_training_position(path, [&](const TrainingPosition& tp) {
    if (limit && samples.size() >= limit) return;
    add(tp.pos, tp.score, tp.result);
  });
  return samples.size() - before;
}

}  // namespace Tarnwick::Training
