// Writes the engine's built-in network: a hand-made evaluation (material and
// piece-square values for the opening and the endgame) expressed exactly in
// the network format.
//
// Encoding. Only the linear path of the layer stacks is used: the output is
// out = h1[30] - h1[31] with every other weight of the stacks zero. Each of
// the first 512 accumulator neurons of a perspective is a "channel": neuron
// k + 512 carries the constant 128, so the transformed byte of channel k is
// exactly acc[k] / 4 as long as acc[k] is a multiple of 4 in 0..255. Channel
// weights are multiples of 4 for the perspective's own pieces only, at most
// 3 units per piece, so with at most 16 own pieces a channel stays within
// 0..48 units and never clips. A piece's value is spread over the channels in
// units of 15, 4 and 1. First-layer weights of neuron 30 read the channels of
// the side to move positively and the other side's negatively, scaled by the
// share (in eighths) of the opening or endgame values for the stack's
// piece-count band, which blends the two phases exactly.
//
// One threat term rides on the same kind of channels: pawns attacking
// knights or rooks. Such threats of the side to move earn a bonus (the
// piece is usually won), those against the side to move a smaller penalty.
// At most 12 knights and rooks of a side can each be attacked by 2 pawns,
// so 2 units per threat keep these channels within range too.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nnue/architecture.h"

using namespace Tarnwick::Eval::NNUE;

namespace {

constexpr const char* DESCRIPTION =
    "Velmora default network: hand-set material and piece-square values blended by phase.";

enum Phase { OPENING, ENDGAME };
enum Type { PAWN, KNIGHT, BISHOP, ROOK, QUEEN, KING, TYPES };

// Centrality 0 (edge ring) .. 3 (the four centre squares).
int centrality(int file, int rank) {
  const int d = std::max(std::abs(2 * file - 7), std::abs(2 * rank - 7));
  return 3 - (d - 1) / 2;
}

// Value in internal units of one of our pieces on oriented square s (own
// pieces move up the board, own king on files e-h).
int piece_square_value(Phase ph, Type t, int s) {
  const int file = s & 7, rank = s >> 3, c = centrality(file, rank);
  const bool centre_file = file == 3 || file == 4;
  switch (t) {
    case PAWN: {
      static const int advance_open[8] = {0, 0, 3, 8, 18, 35, 60, 0};
      static const int advance_end[8] = {0, 0, 8, 20, 40, 75, 130, 0};
      static const int centre_open[8] = {0, -8, 6, 20, 15, 5, 0, 0};
      return ph == OPENING ? 180 + advance_open[rank] + (centre_file ? centre_open[rank] : 0)
                           : 230 + advance_end[rank];
    }
    case KNIGHT: return ph == OPENING ? 700 + 15 * c - (rank == 0 ? 10 : 0) : 740 + 10 * c;
    case BISHOP: return ph == OPENING ? 740 + 8 * c : 780 + 6 * c;
    case ROOK:
      return ph == OPENING ? 1080 + (rank == 6 ? 25 : 0) + (centre_file ? 8 : 0) : 1300 + (rank == 6 ? 15 : 0);
    case QUEEN: return ph == OPENING ? 2200 + 5 * c - (rank >= 5 ? 10 : 0) : 2480 + 8 * c;
    case KING: {
      if (ph == ENDGAME) return 20 * c;
      // Opening: safe on the back rank, towards the corner.
      static const int back_rank[8] = {0, 0, 0, 0, 10, 20, 40, 30};
      if (rank == 0) return back_rank[file];
      if (rank == 1) return back_rank[file] / 2 - 15;
      return -40 - 20 * (rank - 2);
    }
    default: return 0;
  }
}

// 262,144 first-layer units per 9,600 x 8 internal units, see the scaling.
constexpr double UNITS_PER_INTERNAL = 262144.0 / (9600.0 * 8.0);
constexpr int BIG_UNIT = 15, MID_UNIT = 4, FINE_UNIT = 1, MAX_SHARE = 3;

int channel_value(Phase ph, Type t, int s) {
  // Kings get a constant lift to stay non-negative; it cancels between sides.
  const int internal = piece_square_value(ph, t, s) + (t == KING ? 200 : 0);
  return int(std::lround(internal * UNITS_PER_INTERNAL));
}

struct Channels {
  int big;        // number of channels with unit BIG_UNIT
  int first;      // first neuron of this phase
  int count() const { return big + 2; }
};

// Splits a value into per-channel shares (each 0..3) of the phase's channels.
void spread(int value, const Channels& ch, std::vector<int>& shares) {
  shares.assign(ch.count(), 0);
  int q = value / BIG_UNIT, r = value % BIG_UNIT;
  for (int k = 0; k < ch.big && q > 0; ++k) {
    shares[k] = std::min(q, MAX_SHARE);
    q -= shares[k];
  }
  if (q > 0) { std::fprintf(stderr, "value %d does not fit\n", value); std::exit(1); }
  shares[ch.big] = r / MID_UNIT;
  shares[ch.big + 1] = r % MID_UNIT;
}

int channel_unit(const Channels& ch, int k) {
  return k < ch.big ? BIG_UNIT : k == ch.big ? MID_UNIT : FINE_UNIT;
}

void put_u32(std::FILE* f, std::uint32_t v) { std::fwrite(&v, 4, 1, f); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s output-file\n", argv[0]);
    return 2;
  }

  // Channel budget per phase from the largest value to encode.
  Channels phase_channels[2];
  int next = 0;
  for (Phase ph : {OPENING, ENDGAME}) {
    int largest = 0;
    for (int t = 0; t < TYPES; ++t)
      for (int s = 0; s < 64; ++s) largest = std::max(largest, channel_value(ph, Type(t), s));
    const int big = (largest / BIG_UNIT + MAX_SHARE - 1) / MAX_SHARE;
    phase_channels[ph] = {big, next};
    next += phase_channels[ph].count();
  }
  // Pawn-threat channels: THREAT_BONUS_CHANNELS read positively for the side
  // to move, the first THREAT_PENALTY_CHANNELS negatively for the other side.
  constexpr int THREAT_BONUS_CHANNELS = 7, THREAT_PENALTY_CHANNELS = 2, THREAT_SHARE = 2;
  const int threat_first = next;
  next += THREAT_BONUS_CHANNELS;
  if (next > HALF_SIZE) {
    std::fprintf(stderr, "%d channels needed, %d available\n", next, HALF_SIZE);
    return 1;
  }

  // One king bucket's block of piece-square rows: [704 features][1024 neurons].
  std::vector<std::int8_t> rows(std::size_t(PSQ_PLANE_SIZE) * ACCUMULATOR_SIZE, 0);
  std::vector<int> shares;
  auto set_row = [&](int feature, Type t, int s) {
    std::int8_t* row = &rows[std::size_t(feature) * ACCUMULATOR_SIZE];
    for (Phase ph : {OPENING, ENDGAME}) {
      const Channels& ch = phase_channels[ph];
      spread(channel_value(ph, t, s), ch, shares);
      for (int k = 0; k < ch.count(); ++k) row[ch.first + k] = std::int8_t(4 * shares[k]);
    }
  };
  // Own non-king pieces: planes 0, 128, 256, 384, 512; opponents' rows stay zero.
  for (int t = PAWN; t <= QUEEN; ++t)
    for (int s = 0; s < 64; ++s) set_row(t * 128 + s, Type(t), s);

  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  const std::string description = DESCRIPTION;
  put_u32(f, FILE_VERSION);
  put_u32(f, NETWORK_HASH);
  put_u32(f, std::uint32_t(description.size()));
  std::fwrite(description.data(), 1, description.size(), f);
  put_u32(f, TRANSFORMER_HASH);

  std::int16_t biases[ACCUMULATOR_SIZE] = {};
  for (int k = 0; k < next; ++k) biases[HALF_SIZE + k] = 128;
  std::fwrite(biases, sizeof biases, 1, f);

  // Threat rows: our pawn attacking their knight (block at 168) or rook (252),
  // 84 attack indices each; every other threat and pawn-pair row is zero.
  {
    constexpr int PAWN_THREAT_FIRST = 168, PAWN_THREAT_ROWS = 2 * 84;
    std::vector<std::int8_t> block(std::size_t(1024) * ACCUMULATOR_SIZE, 0);
    for (int r = PAWN_THREAT_FIRST; r < PAWN_THREAT_FIRST + PAWN_THREAT_ROWS; ++r)
      for (int k = 0; k < THREAT_BONUS_CHANNELS; ++k)
        block[std::size_t(r) * ACCUMULATOR_SIZE + threat_first + k] = std::int8_t(4 * THREAT_SHARE);
    std::fwrite(block.data(), 1, block.size(), f);
    std::fill(block.begin(), block.end(), std::int8_t(0));
    std::size_t left = std::size_t(THREAT_ROWS - 1024) * ACCUMULATOR_SIZE;
    while (left) {
      const std::size_t n = std::min(left, block.size());
      std::fwrite(block.data(), 1, n, f);
      left -= n;
    }
  }

  // Piece-square rows, the same for every variant; within a king bucket the
  // king plane row of the bucket's own king square is our king, the others
  // the opponent's king (zero).
  for (int variant = 0; variant < PSQ_VARIANTS; ++variant)
    for (int bucket = 0; bucket < KING_BUCKETS; ++bucket) {
      const int king_sq = 8 * (7 - bucket / 4) + (7 - bucket % 4);
      std::fill(rows.begin() + std::size_t(640) * ACCUMULATOR_SIZE, rows.end(), std::int8_t(0));
      set_row(640 + king_sq, KING, king_sq);
      std::fwrite(rows.data(), 1, rows.size(), f);
    }

  // Layer stacks: only first-layer neuron 30 has weights.
  static const int opening_eighths[8] = {0, 1, 2, 3, 5, 6, 7, 8};
  std::vector<std::int8_t> l1(std::size_t(L1_SIZE) * ACCUMULATOR_SIZE);
  for (int b = 0; b < LAYER_STACKS; ++b) {
    std::fill(l1.begin(), l1.end(), std::int8_t(0));
    const int eighths[2] = {opening_eighths[b / 4], 8 - opening_eighths[b / 4]};
    for (Phase ph : {OPENING, ENDGAME}) {
      const Channels& ch = phase_channels[ph];
      for (int k = 0; k < ch.count(); ++k) {
        const int w = channel_unit(ch, k) * eighths[ph];
        l1[30 * ACCUMULATOR_SIZE + ch.first + k] = std::int8_t(w);
        l1[30 * ACCUMULATOR_SIZE + HALF_SIZE + ch.first + k] = std::int8_t(-w);
      }
    }
    for (int k = 0; k < THREAT_BONUS_CHANNELS; ++k) {
      l1[30 * ACCUMULATOR_SIZE + threat_first + k] = 127;
      if (k < THREAT_PENALTY_CHANNELS) l1[30 * ACCUMULATOR_SIZE + HALF_SIZE + threat_first + k] = -127;
    }
    const std::int32_t zero32[L1_SIZE] = {};
    const std::int8_t zero8[L2_SIZE * L2_INPUTS] = {};
    put_u32(f, LAYER_STACK_HASH);
    std::fwrite(zero32, 4, L1_SIZE, f);
    std::fwrite(l1.data(), 1, l1.size(), f);
    std::fwrite(zero32, 4, L2_SIZE, f);
    std::fwrite(zero8, 1, L2_SIZE * L2_INPUTS, f);
    put_u32(f, 0);
    std::fwrite(zero8, 1, OUTPUT_INPUTS, f);
  }

  const long size = std::ftell(f);
  if (std::fclose(f) != 0 || size != long(network_file_size(description.size()))) {
    std::fprintf(stderr, "writing %s failed\n", argv[1]);
    return 1;
  }
  return 0;
}
