// Shape of the evaluation network: sizes of every parameter block, the fixed
// header words of the network file and the name of the built-in network.
// Header-only so that the network generator under tools/ can use it too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnwick::Eval::NNUE {

constexpr const char* DEFAULT_NETWORK_NAME = "nn-d1ee674a62ca.nnue";

constexpr int ACCUMULATOR_SIZE = 1024;
constexpr int HALF_SIZE = ACCUMULATOR_SIZE / 2;

// What an accumulation holds: both halves, or only the lower one, for a
// network whose transformer has equal halves (Network::mirrored_halves): its
// upper half would repeat the lower one, so it is neither written nor read.
enum class Halves : std::uint8_t { BOTH, LOWER };
constexpr int kept_neurons(Halves halves) { return halves == Halves::LOWER ? HALF_SIZE : ACCUMULATOR_SIZE; }

constexpr int KING_BUCKETS = 32;
constexpr int PSQ_PLANE_SIZE = 704;  // 11 planes of 64 squares
constexpr int PSQ_FEATURES = KING_BUCKETS * PSQ_PLANE_SIZE;  // 22,528
constexpr int PSQ_VARIANTS = 3;
constexpr int THREAT_FEATURES = 59808;
constexpr int PAWN_PAIR_FEATURES = 4560;
constexpr int THREAT_ROWS = THREAT_FEATURES + PAWN_PAIR_FEATURES;  // 64,368
constexpr int TOTAL_INPUT_FEATURES = PSQ_VARIANTS * PSQ_FEATURES + THREAT_ROWS;  // 131,952

constexpr int LAYER_STACKS = 32;
constexpr int L1_SIZE = 32;  // first hidden layer
constexpr int L2_SIZE = 32;  // second hidden layer
constexpr int L2_INPUTS = 2 * L1_SIZE;
constexpr int OUTPUT_INPUTS = 2 * L1_SIZE + 2 * L2_SIZE;

constexpr std::uint32_t FILE_VERSION = 0x6a448afa;
constexpr std::uint32_t TRANSFORMER_HASH = 0xa3060b95;
constexpr std::uint32_t LAYER_STACK_HASH = 0x63337116;
constexpr std::uint32_t NETWORK_HASH = 0xc0357a83;
static_assert((TRANSFORMER_HASH ^ LAYER_STACK_HASH) == NETWORK_HASH);

// Byte sizes of the blocks as they appear in a network file.
constexpr std::size_t FILE_BIASES_BYTES = ACCUMULATOR_SIZE * 2;
constexpr std::size_t FILE_THREAT_BYTES = std::size_t(THREAT_FEATURES) * ACCUMULATOR_SIZE;
constexpr std::size_t FILE_PAWN_PAIR_BYTES = std::size_t(PAWN_PAIR_FEATURES) * ACCUMULATOR_SIZE;
constexpr std::size_t FILE_PSQ_BYTES = std::size_t(PSQ_VARIANTS) * PSQ_FEATURES * ACCUMULATOR_SIZE;
constexpr std::size_t FILE_LAYER_STACK_BYTES =
    4 + L1_SIZE * 4 + L1_SIZE * ACCUMULATOR_SIZE + L2_SIZE * 4 + L2_SIZE * L2_INPUTS + 4 + OUTPUT_INPUTS;
static_assert(FILE_LAYER_STACK_BYTES == 35208);

// Size of a network file whose description has n bytes.
constexpr std::size_t network_file_size(std::size_t n) {
  return 12 + n + 4 + FILE_BIASES_BYTES + FILE_THREAT_BYTES + FILE_PAWN_PAIR_BYTES + FILE_PSQ_BYTES +
         LAYER_STACKS * FILE_LAYER_STACK_BYTES;
}
static_assert(network_file_size(84) == 136247652);

// Final scaling of the raw network output to internal score units.
constexpr int OUTPUT_SCALE = 9600;
constexpr int WEIGHT_SCALE_BITS = 14;  // divide by 16,384
constexpr int OUTPUT_DIVISOR = 16;

}  // namespace Tarnwick::Eval::NNUE
