// Incremental maintenance of the accumulations: forward updates from the
// last computed entry, rebuilds through the refresh cache followed by
// backward updates, and the cheaper update for ordinary king moves.
#include "nnue/accumulator.h"

#include <immintrin.h>

#include <cstring>

#include "nnue/features.h"
#include "nnue/row_update.h"

namespace Tarnwick::Eval::NNUE {

namespace {

void clear_change(BoardChange& change) {
  change.moved_piece = NO_PIECE;
  change.from = change.to = change.removed_square = change.added_square = NO_SQUARE;
  change.removed_piece = change.added_piece = NO_PIECE;
  change.threat_count = 0;
}

const std::int8_t* psq_row(const Network& net, int variant, Color c, Square ksq, Piece pc, Square s) {
  return net.psq_weights[variant][psq_index(c, ksq, pc, s)];
}

const std::int8_t* threat_row(const Network& net, int index) { return net.threat_weights[index]; }

// One perspective's update: what its feature indices depend on, and the
// lists its rows go to.
struct UpdateTarget {
  Color perspective;
  Square king_sq;
  int variant;
  RowList* added;
  RowList* removed;
};

// Rows added and removed by one move for each target: piece-square rows of
// the changed pieces (when with_psq), the recorded threat changes and the
// pawn pairs that changed. Each change is decoded once for all targets.
template <int N>
void collect_move_rows(const Network& net, const BoardChange& ch, UpdateTarget* targets, bool with_psq) {
  int o[N];
  for (int k = 0; k < N; ++k) o[k] = orientation(targets[k].perspective, targets[k].king_sq);
  if (with_psq)
    for (int k = 0; k < N; ++k) {
      UpdateTarget& u = targets[k];
      const std::int8_t(*psq)[ACCUMULATOR_SIZE] = net.psq_weights[u.variant];
      auto row = [&](Piece pc, Square s) { return psq[oriented_psq_index(u.perspective, o[k], u.king_sq, pc, s)]; };
      u.removed->add(row(ch.moved_piece, ch.from));
      if (ch.to != NO_SQUARE) u.added->add(row(ch.moved_piece, ch.to));
      if (ch.removed_square != NO_SQUARE) u.removed->add(row(ch.removed_piece, ch.removed_square));
      if (ch.added_square != NO_SQUARE) u.added->add(row(ch.added_piece, ch.added_square));
    }
  for (std::uint64_t i = 0; i < ch.threat_count; ++i) {
    const ThreatChange t = ch.threat_changes[i];
    const Piece attacker = threat_attacker(t), victim = threat_victim(t);
    const Square from = threat_from(t), to = threat_to(t);
    const bool arises = threat_arises(t);
    for (int k = 0; k < N; ++k) {
      const int index = oriented_threat_index(targets[k].perspective, o[k], attacker, from, victim, to);
      if (index != NO_FEATURE) (arises ? targets[k].added : targets[k].removed)->add(threat_row(net, index));
    }
  }
  for_each_pawn_pair_change(ch.pawns_before, ch.pawns_after, [&](Piece p1, Square s1, Piece p2, Square s2, bool arises) {
    for (int k = 0; k < N; ++k) {
      const int index = oriented_pawn_pair_index(targets[k].perspective, o[k], p1, s1, p2, s2);
      (arises ? targets[k].added : targets[k].removed)->add(threat_row(net, index));
    }
  });
}

void collect_move_rows(const Network& net, const BoardChange& ch, Color c, Square ksq, int variant, bool with_psq,
                       RowList& added, RowList& removed) {
  UpdateTarget target{c, ksq, variant, &added, &removed};
  collect_move_rows<1>(net, ch, &target, with_psq);
}

// Entry i from entry i - 1 (forward) or from entry i + 1 (backward).
void forward_update(const Network& net, AccumulatorStack& stack, int i, Color c, Square ksq, int variant) {
  RowList added, removed;
  collect_move_rows(net, stack.entry(i).change, c, ksq, variant, true, added, removed);
  apply_rows(stack.entry(i).accumulation[c], stack.entry(i - 1).accumulation[c], added, removed);
  stack.entry(i).computed[c] = true;
}

// Both perspectives of entry i from entry i - 1.
void forward_update_both(const Network& net, AccumulatorStack& stack, int i, const Square* ksq, const int* variant) {
  RowList added[COLOR_NB], removed[COLOR_NB];
  UpdateTarget targets[COLOR_NB] = {{WHITE, ksq[WHITE], variant[WHITE], &added[WHITE], &removed[WHITE]},
                                    {BLACK, ksq[BLACK], variant[BLACK], &added[BLACK], &removed[BLACK]}};
  collect_move_rows<2>(net, stack.entry(i).change, targets, true);
  for (Color c : {WHITE, BLACK}) {
    apply_rows(stack.entry(i).accumulation[c], stack.entry(i - 1).accumulation[c], added[c], removed[c]);
    stack.entry(i).computed[c] = true;
  }
}

void backward_update(const Network& net, AccumulatorStack& stack, int i, Color c, Square ksq, int variant) {
  RowList added, removed;
  collect_move_rows(net, stack.entry(i + 1).change, c, ksq, variant, true, added, removed);
  apply_rows(stack.entry(i).accumulation[c], stack.entry(i + 1).accumulation[c], removed, added);
  stack.entry(i).computed[c] = true;
}

// Squares on which two boards differ.
Bitboard differing_squares(const Piece* a, const Piece* b) {
  static_assert(SQUARE_NB == 64 && sizeof(Piece) == 1);
  Bitboard same = 0;
  for (int half = 0; half < 2; ++half) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 32 * half));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32 * half));
    same |= Bitboard(std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)))) << (32 * half);
  }
  return ~same;
}

// Brings a cache entry's piece-square sum from its snapshot to the given board.
void bring_to_board(const Network& net, int variant, Color c, Square ksq, const CacheEntry& from, const Piece* board,
                    std::int16_t* out) {
  RowList added, removed;
  for (Bitboard changed = differing_squares(from.board, board); changed;) {
    const Square s = pop_lsb(changed);
    if (from.board[s] != NO_PIECE) removed.add(psq_row(net, variant, c, ksq, from.board[s], s));
    if (board[s] != NO_PIECE) added.add(psq_row(net, variant, c, ksq, board[s], s));
  }
  apply_rows(out, from.accumulation, added, removed);
}

void current_board(const Position& pos, Piece* board) {
  for (int s = 0; s < SQUARE_NB; ++s) board[s] = pos.piece_on(Square(s));
}

// out = psq + every active threat row + every active pawn-pair row.
template <bool Scalar = false>
void add_threats_and_pairs(const Position& pos, const Network& net, Color c, const std::int16_t* psq,
                           std::int16_t* out) {
  RowList added, none;
  const std::int16_t* src = psq;
  auto flush = [&] {
    if constexpr (Scalar) apply_rows_scalar(out, src, added, none);
    else apply_rows(out, src, added, none);
    added.size = 0;
    src = out;
  };
  auto add = [&](int index) {
    added.add(threat_row(net, index));
    if (added.size == RowList::CAPACITY) flush();
  };
  for_each_active_threat(pos, c, add);
  for_each_pawn_pair(pos, c, add);
  flush();
}

void refresh(const Position& pos, const Network& net, AccumulatorEntry& entry, RefreshCache& cache, Color c) {
  const Square ksq = pos.king_square(c);
  const int variant = feature_variant(pos, c);
  CacheEntry& ce = cache.at(variant, ksq, c);
  Piece board[SQUARE_NB];
  current_board(pos, board);
  bring_to_board(net, variant, c, ksq, ce, board, ce.accumulation);
  std::memcpy(ce.board, board, sizeof board);
  ce.occupancy = pos.pieces();
  add_threats_and_pairs(pos, net, c, ce.accumulation, entry.accumulation[c]);
  entry.computed[c] = true;
}

void king_move_update(const Position& pos, const Network& net, AccumulatorStack& stack, RefreshCache& cache, Color c,
                      int variant) {
  const int t = stack.size() - 1;
  const BoardChange& ch = stack.entry(t).change;
  Piece board[SQUARE_NB];
  current_board(pos, board);

  // Piece-square sum of the parent: the origin's cache entry brought, in
  // working storage, to the board before the move.
  Piece parent[SQUARE_NB];
  std::memcpy(parent, board, sizeof parent);
  parent[ch.to] = ch.removed_square == ch.to ? ch.removed_piece : NO_PIECE;
  parent[ch.from] = ch.moved_piece;
  alignas(64) std::int16_t parent_psq[ACCUMULATOR_SIZE];
  bring_to_board(net, variant, c, ch.from, cache.at(variant, ch.from, c), parent, parent_psq);

  CacheEntry& dest = cache.at(variant, ch.to, c);
  bring_to_board(net, variant, c, ch.to, dest, board, dest.accumulation);
  std::memcpy(dest.board, board, sizeof board);
  dest.occupancy = pos.pieces();

  // accumulation = parent - parent_psq + new_psq + threat and pawn-pair changes.
  std::int16_t* out = stack.entry(t).accumulation[c];
  const std::int16_t* prev = stack.entry(t - 1).accumulation[c];
  for (int n = 0; n < ACCUMULATOR_SIZE; ++n)
    out[n] = std::int16_t(std::uint16_t(prev[n]) - std::uint16_t(parent_psq[n]) + std::uint16_t(dest.accumulation[n]));
  RowList added, removed;
  collect_move_rows(net, ch, c, ch.to, variant, false, added, removed);
  apply_rows(out, out, added, removed);
  stack.entry(t).computed[c] = true;
}

// A move that changes which piece-square table the perspective uses (by
// capturing or promoting to a rook or queen) keeps every threat row: the
// accumulation is the parent's with the parent board's piece-square sum in the
// old table exchanged for the new board's in the new table, both taken from
// the cache entries of the king square (the old one brought to the parent
// board in working storage, as for king moves).
void variant_change_update(const Position& pos, const Network& net, AccumulatorStack& stack, RefreshCache& cache,
                           Color c, Square ksq, int variant) {
  const int t = stack.size() - 1;
  const BoardChange& ch = stack.entry(t).change;
  const int old_variant = stack.entry(t).variant_before[c];
  Piece board[SQUARE_NB];
  current_board(pos, board);

  Piece parent[SQUARE_NB];
  std::memcpy(parent, board, sizeof parent);
  if (ch.to != NO_SQUARE) parent[ch.to] = NO_PIECE;
  if (ch.added_square != NO_SQUARE) parent[ch.added_square] = NO_PIECE;
  if (ch.removed_square != NO_SQUARE) parent[ch.removed_square] = ch.removed_piece;
  parent[ch.from] = ch.moved_piece;
  alignas(64) std::int16_t parent_psq[ACCUMULATOR_SIZE];
  bring_to_board(net, old_variant, c, ksq, cache.at(old_variant, ksq, c), parent, parent_psq);

  CacheEntry& after = cache.at(variant, ksq, c);
  bring_to_board(net, variant, c, ksq, after, board, after.accumulation);
  std::memcpy(after.board, board, sizeof board);
  after.occupancy = pos.pieces();

  std::int16_t* out = stack.entry(t).accumulation[c];
  const std::int16_t* prev = stack.entry(t - 1).accumulation[c];
  for (int n = 0; n < ACCUMULATOR_SIZE; ++n)
    out[n] = std::int16_t(std::uint16_t(prev[n]) - std::uint16_t(parent_psq[n]) + std::uint16_t(after.accumulation[n]));
  RowList added, removed;
  collect_move_rows(net, ch, c, ksq, variant, false, added, removed);
  apply_rows(out, out, added, removed);
  stack.entry(t).computed[c] = true;
}

}  // namespace

AccumulatorStack::AccumulatorStack() : entries(new AccumulatorEntry[CAPACITY]) { reset(); }

void AccumulatorStack::reset() {
  count = 1;
  entries[0].computed[WHITE] = entries[0].computed[BLACK] = false;
  clear_change(entries[0].change);
}

BoardChange& AccumulatorStack::push(const Position& pos) {
  AccumulatorEntry& e = entries[count++];
  e.computed[WHITE] = e.computed[BLACK] = false;
  e.change.threat_count = 0;
  e.variant_before[WHITE] = std::uint8_t(feature_variant(pos, WHITE));
  e.variant_before[BLACK] = std::uint8_t(feature_variant(pos, BLACK));
  return e.change;
}

RefreshCache::RefreshCache() : table(new Table), entries(table->e) {}

void RefreshCache::reset(const Network& network) {
  for (auto& variant : table->e)
    for (auto& square : variant)
      for (CacheEntry& e : square) {
        std::memcpy(e.accumulation, network.biases, sizeof e.accumulation);
        std::memset(e.board, 0, sizeof e.board);
        e.occupancy = 0;
      }
}

void update_accumulators(const Position& pos, const Network& net, AccumulatorStack& stack, RefreshCache& cache) {
  const int top = stack.size() - 1;
  int start[COLOR_NB];
  bool usable[COLOR_NB];
  int variant[COLOR_NB];
  Square ksq[COLOR_NB];
  for (Color c : {WHITE, BLACK}) {
    variant[c] = feature_variant(pos, c);
    ksq[c] = pos.king_square(c);
    const Piece king = make_piece(c, KING);
    int i = top;
    while (!stack.entry(i).computed[c] && i > 0 && stack.entry(i).variant_before[c] == variant[c] &&
           stack.entry(i).change.moved_piece != king)
      --i;
    start[c] = i;
    usable[c] = stack.entry(i).computed[c];
  }

  if (usable[WHITE] && usable[BLACK]) {
    // Bring the lower one level with the higher one, then both together.
    const int high = std::max(start[WHITE], start[BLACK]);
    for (Color c : {WHITE, BLACK})
      for (int i = start[c] + 1; i <= high; ++i) forward_update(net, stack, i, c, ksq[c], variant[c]);
    for (int i = high + 1; i <= top; ++i) forward_update_both(net, stack, i, ksq, variant);
    return;
  }

  for (Color c : {WHITE, BLACK}) {
    if (usable[c]) {
      for (int i = start[c] + 1; i <= top; ++i) forward_update(net, stack, i, c, ksq[c], variant[c]);
      continue;
    }
    const BoardChange& ch = stack.entry(top).change;
    if (top > 0 && ch.moved_piece == make_piece(c, KING) && stack.entry(top).variant_before[c] == variant[c] &&
        stack.entry(top - 1).computed[c] && popcount(pos.pieces()) > 14 && ((ch.from ^ ch.to) & 4) == 0 &&
        ch.added_square == NO_SQUARE) {
      king_move_update(pos, net, stack, cache, c, variant[c]);
      continue;
    }
    if (top > 0 && ch.moved_piece != make_piece(c, KING) && stack.entry(top).variant_before[c] != variant[c] &&
        stack.entry(top - 1).computed[c]) {
      variant_change_update(pos, net, stack, cache, c, ksq[c], variant[c]);
      continue;
    }
    refresh(pos, net, stack.entry(top), cache, c);
    for (int i = top - 1; i >= start[c]; --i) backward_update(net, stack, i, c, ksq[c], variant[c]);
  }
}

void compute_accumulation(const Position& pos, const Network& net, Color c, std::int16_t* out) {
  const Square ksq = pos.king_square(c);
  const int variant = feature_variant(pos, c);
  alignas(64) std::int16_t psq[ACCUMULATOR_SIZE];
  std::memcpy(psq, net.biases, sizeof psq);
  RowList added, none;
  Bitboard b = pos.pieces();
  while (b) {
    const Square s = pop_lsb(b);
    added.add(psq_row(net, variant, c, ksq, pos.piece_on(s), s));
  }
  apply_rows_scalar(psq, psq, added, none);
  add_threats_and_pairs<true>(pos, net, c, psq, out);
}

}  // namespace Tarnwick::Eval::NNUE
