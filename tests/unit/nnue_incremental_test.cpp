// Incremental accumulator updates, threat recording and colour symmetry,
// checked along long random games with take-backs and null moves.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "core/movegen.h"
#include "core/position.h"
#include "nnue/evaluate.h"
#include "nnue/features.h"
#include "nnue/layer_stack.h"
#include "placement_fen.h"
#include "test_positions.h"

namespace Tarnwick::Eval::NNUE {
namespace {

// Every (attacker, square, victim, square) threat on the board, admitted
// pairs of either colour, like pieces in both directions.
std::map<ThreatChange, int> raw_threats(const Position& pos) {
  // Keys carry the attacker's square first and a false last argument, and each value is 1, so two
  // of these maps can be subtracted entry by entry. Kings are left out as attackers because the
  // loop ends at QUEEN.
  std::map<ThreatChange, int> threats;
  for (Color c : {WHITE, BLACK})
    for (PieceType pt = PAWN; pt <= QUEEN; ++pt) {
      Bitboard b = pos.pieces(c, pt);
      while (b) {
        const Square from = pop_lsb(b);
        // Masking with all pieces keeps defended friends as well as attacked enemies;
        // threat_admitted then drops the piece pairs that do not count.
        Bitboard t = (pt == PAWN ? pawn_attacks(c, from) : attacks_by_type(pt, from, pos.pieces())) & pos.pieces();
        while (t) {
          const Square to = pop_lsb(t);
          if (threat_admitted(pt, type_of(pos.piece_on(to))))
            threats[make_threat_change(from, to, make_piece(c, pt), pos.piece_on(to), false)] = 1;
        }
      }
    }
  return threats;
}

class NnueIncremental : public ::testing::Test {
 protected:
  static inline NetworkPtr net;
  // The same weights with the upper half of every row and of the biases
  // copied from the lower half, as our trainer's networks have them.
  static inline NetworkPtr mirrored;

  // Random weights everywhere, so that every feature index matters.
  static void SetUpTestSuite() {
    init_bitboards();
    Position::init();
    net = make_network();
    std::uint64_t x = 88172645463325252ULL;
    auto fill = [&](void* p, std::size_t n) {
      auto* q = static_cast<unsigned char*>(p);
      for (std::size_t i = 0; i + 8 <= n; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(q + i, &x, 8);
      }
    };
    fill(net->biases, sizeof net->biases);
    fill(net->psq_weights, sizeof net->psq_weights);
    fill(net->threat_weights, sizeof net->threat_weights);
    for (LayerStack& s : net->stacks) {
      fill(&s, sizeof s);
      for (auto& b : s.l1_biases) b %= 30000;
      for (auto& b : s.l2_biases) b %= 3000;
      s.output_bias %= 3000;
    }
    net->prepare_transformer();
    net->prepare_stacks();

    mirrored = make_network();
    std::memcpy(mirrored.get(), net.get(), sizeof(Network));
    auto mirror = [](auto* v) { std::memcpy(v + HALF_SIZE, v, HALF_SIZE * sizeof *v); };
    mirror(mirrored->biases);
    for (auto& row : mirrored->threat_weights) mirror(row);
    for (auto& variant : mirrored->psq_weights)
      for (auto& row : variant) mirror(row);
    mirrored->prepare_transformer();
  }
  static void TearDownTestSuite() { net.reset(), mirrored.reset(); }

  const Network* network = net.get();

  std::unique_ptr<AccumulatorStack> stack = std::make_unique<AccumulatorStack>();
  std::unique_ptr<RefreshCache> cache = std::make_unique<RefreshCache>();
  std::size_t largest_threat_list = 0;

  // The accumulations against the from-scratch reference (as far as the
  // network keeps them), and the network input and output of every vector
  // path against the plain forward pass.
  void expect_up_to_date(const Position& pos, const char* fen, int ply) {
    update_accumulators(pos, *network, *stack, *cache);
    alignas(64) std::int16_t fresh[COLOR_NB][ACCUMULATOR_SIZE];
    for (Color c : {WHITE, BLACK}) {
      compute_accumulation(pos, *network, c, fresh[c]);
      ASSERT_TRUE(stack->top().computed[c]);
      ASSERT_EQ(std::memcmp(fresh[c], stack->top().accumulation[c], kept_neurons(network->kept_halves()) * 2), 0)
          << fen << " ply " << ply << " perspective " << int(c) << " at " << pos.fen();
    }
    const Color us = pos.side_to_move();
    TransformedInput input;
    transform_scalar(fresh[us], fresh[opponent(us)], input);
    const LayerStack& layers = network->stacks[output_bucket(pos)];
    for (SimdPath path : SIMD_PATHS) {
      if (!simd_path_supported(path)) continue;
      TransformedInput vec;
      const auto& kept = stack->top().accumulation;
      transform(kept[us], kept[opponent(us)], vec, network->kept_halves(), path);
      ASSERT_EQ(std::memcmp(vec.bytes, input.bytes, sizeof vec.bytes), 0) << simd_path_name(path);
      ASSERT_EQ(propagate(layers, input, path), propagate_scalar(layers, input))
          << simd_path_name(path) << " at " << pos.fen();
    }
  }

  // Random moves with take-backs and null moves; the search's stack
  // discipline: push before a move, pop after taking it back, nothing for a
  // null move.
  void play(const char* fen, bool chess960, int plies, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<StateInfo> states(plies + 2);
    std::vector<Move> moves;  // MOVE_NULL for null moves
    Position pos;
    ASSERT_FALSE(pos.set_from_fen(fen, chess960, states[0]));
    stack->reset();
    cache->reset(*network);
    for (int ply = 0; ply < plies; ++ply) {
      const MoveList legal(pos);
      const bool take_back = !moves.empty() && (legal.empty() || rng() % 5 == 0);
      if (take_back) {
        for (int k = 1 + rng() % 3; k > 0 && !moves.empty(); --k) {
          const Move m = moves.back();
          moves.pop_back();
          if (m == MOVE_NULL) pos.undo_null_move();
          else pos.undo_move(m), stack->pop();
        }
      } else if (legal.empty()) {
        break;
      } else if (!pos.checkers() && rng() % 12 == 0 && (moves.empty() || moves.back() != MOVE_NULL)) {
        pos.do_null_move(states[moves.size() + 1]);
        moves.push_back(MOVE_NULL);
      } else {
        const Move m = legal.moves[rng() % legal.size()];
        const auto before = raw_threats(pos);
        BoardChange& change = stack->push(pos);
        pos.do_move(m, states[moves.size() + 1], pos.gives_check(m), change);
        moves.push_back(m);
        largest_threat_list = std::max<std::size_t>(largest_threat_list, change.threat_count);

        auto net_change = raw_threats(pos);
        for (const auto& [t, n] : before) net_change[t] -= n;
        for (std::uint64_t i = 0; i < change.threat_count; ++i) {
          const ThreatChange t = change.threat_changes[i];
          net_change[t & 0x7FFFFFFF] -= threat_arises(t) ? 1 : -1;
        }
        for (const auto& [t, n] : net_change)
          ASSERT_EQ(n, 0) << fen << " move " << int(m.raw()) << " threat " << std::hex << t;
      }
      if (rng() % 3 == 0) expect_up_to_date(pos, fen, ply);
      if (HasFatalFailure()) return;
    }
  }

  // Games from every rule-rich start on every path the processor supports
  // (the games differ per path only by their seeds).
  void play_on_every_path(unsigned seeds_per_start) {
    const SimdPath active = simd_path();
    for (SimdPath path : SIMD_PATHS) {
      if (!simd_path_supported(path)) continue;
      detail::active_simd_path = path;
      for (const auto& g : TestPositions::RULE_RICH_STARTS)
        for (unsigned seed = 1; seed <= seeds_per_start; ++seed) {
          play(g.fen, g.chess960, 400, seed + seeds_per_start * int(path));
          if (HasFatalFailure()) break;
        }
      detail::active_simd_path = active;
      if (HasFatalFailure()) return;
    }
  }
};

TEST_F(NnueIncremental, RandomGamesMatchFromScratch) {
  play_on_every_path(6);
  EXPECT_LE(largest_threat_list, std::size_t(MAX_THREAT_CHANGES));
}

// A network with equal halves keeps the lower halves only; they match the
// full reference, and so does the network input made from them.
TEST_F(NnueIncremental, MirroredNetworkMatchesFromScratch) {
  ASSERT_FALSE(net->mirrored_halves);
  ASSERT_TRUE(mirrored->mirrored_halves);
  network = mirrored.get();
  play_on_every_path(2);
}

// Crowded random positions (up to 16 pieces a side, mostly queens and
// knights packed around the centre) for the longest lists a move can make.
TEST_F(NnueIncremental, ThreatListsStayWithinCapacity) {
  std::mt19937 rng(5);
  std::size_t largest = 0;
  int positions = 0;
  for (int trial = 0; trial < 40000; ++trial) {
    char board[64];
    std::memset(board, 0, sizeof board);
    // Tries up to 100 random squares with file and rank in [lo, hi), and leaves the piece out if
    // none fits.
    auto place = [&](char piece, int lo, int hi) {
      for (int tries = 0; tries < 100; ++tries) {
        const int f = lo + int(rng() % (hi - lo)), r = lo + int(rng() % (hi - lo));
        if (board[8 * r + f] || ((piece == 'P' || piece == 'p') && (r == 0 || r == 7))) continue;
        board[8 * r + f] = piece;
        return;
      }
    };
    place('K', 0, 8);
    place('k', 0, 8);
    const char* kinds = "QQQQNNNRBPP";
    for (int n = 0; n < 15; ++n) {
      const char k = kinds[rng() % 11];
      // The range 1 to 7 excludes the edge, so up to 30 pieces share 36 inner squares, while the
      // kings may stand anywhere.
      place(k, 1, 7);
      place(char(k - 'A' + 'a'), 1, 7);
    }
    std::string fen = velmora_test::placement_fen(board, '\0');
    fen += trial % 2 ? " b - - 0 1" : " w - - 0 1";
    StateInfo st;
    Position pos;
    if (pos.set_from_fen(fen, false, st)) continue;  // e.g. the side not to move is in check
    ++positions;
    for (Move m : MoveList(pos)) {
      StateInfo next;
      BoardChange change;
      // No accumulator stack is involved here, so the test supplies its own record and starts its
      // count at zero.
      change.threat_count = 0;
      pos.do_move(m, next, pos.gives_check(m), change);
      largest = std::max<std::size_t>(largest, change.threat_count);
      pos.undo_move(m);
    }
  }
  // Many random boards are rejected; this keeps the capacity check from passing on too few
  // positions.
  EXPECT_GT(positions, 1000);
  EXPECT_LE(largest, std::size_t(MAX_THREAT_CHANGES));
  std::printf("largest threat list in %d crowded positions: %zu\n", positions, largest);
}

TEST_F(NnueIncremental, EvaluationIsColourSymmetric) {
  const char* fens[] = {
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
      "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 3 17",
      "4k3/8/8/3q4/8/8/2N5/4K2R b K - 12 40",
  };
  for (const char* fen : fens) {
    StateInfo st, flipped_st;
    Position pos, flipped;
    ASSERT_FALSE(pos.set_from_fen(fen, false, st));
    ASSERT_FALSE(flipped.set_from_fen(fen, false, flipped_st));
    ASSERT_FALSE(flipped.flip());
    stack->reset();
    cache->reset(*net);
    const int v = evaluate(*net, pos, *stack, *cache, 0);
    // The flipped position is not reached by moves from the first, so the stack starts over. The
    // cache is deliberately still filled from the first evaluation, and its entries must not alter
    // the result.
    stack->reset();
    EXPECT_EQ(v, evaluate(*net, flipped, *stack, *cache, 0)) << fen;
  }
}

}  // namespace
}  // namespace Tarnwick::Eval::NNUE
