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

// threat_changes keeps its old contents, since threat_count alone says how many entries are valid.
void clear_change(BoardChange& change) {
  change.moved_piece = NO_PIECE;
  change.from = change.to = change.removed_square = change.added_square = NO_SQUARE;
  change.removed_piece = change.added_piece = NO_PIECE;
  change.threat_count = 0;
}

// Points into the network's weights, so the row is valid only as long as net. The index takes the
// king square and the table variant, which is why a change of either calls for another update
// path.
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
  apply_rows(stack.entry(i).accumulation[c], stack.entry(i - 1).accumulation[c], added, removed, net.kept_halves());
  stack.entry(i).computed[c] = true;
}

// Both perspectives of entry i from entry i - 1.
void forward_update_both(const Network& net, AccumulatorStack& stack, int i, const Square* ksq, const int* variant) {
  RowList added[COLOR_NB], removed[COLOR_NB];
  UpdateTarget targets[COLOR_NB] = {{WHITE, ksq[WHITE], variant[WHITE], &added[WHITE], &removed[WHITE]},
                                    {BLACK, ksq[BLACK], variant[BLACK], &added[BLACK], &removed[BLACK]}};
  collect_move_rows<2>(net, stack.entry(i).change, targets, true);
  for (Color c : {WHITE, BLACK}) {
    apply_rows(stack.entry(i).accumulation[c], stack.entry(i - 1).accumulation[c], added[c], removed[c],
               net.kept_halves());
    stack.entry(i).computed[c] = true;
  }
}

void backward_update(const Network& net, AccumulatorStack& stack, int i, Color c, Square ksq, int variant) {
  RowList added, removed;
  collect_move_rows(net, stack.entry(i + 1).change, c, ksq, variant, true, added, removed);
  apply_rows(stack.entry(i).accumulation[c], stack.entry(i + 1).accumulation[c], removed, added, net.kept_halves());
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
  apply_rows(out, from.accumulation, added, removed, net.kept_halves());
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
    else apply_rows(out, src, added, none, net.kept_halves());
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
  add_threats_and_pairs(pos, net, c, ce.accumulation, entry.accumulation[c]);
  entry.computed[c] = true;
}

// The board of entry t's parent, from entry t's board.
void undo_change(Piece* board, const BoardChange& ch) {
  if (ch.to != NO_SQUARE) board[ch.to] = NO_PIECE;
  if (ch.added_square != NO_SQUARE) board[ch.added_square] = NO_PIECE;
  if (ch.removed_square != NO_SQUARE) board[ch.removed_square] = ch.removed_piece;
  board[ch.from] = ch.moved_piece;
}

// Entry t from entry t - 1 when the move of entry t changed the piece-square
// table of the perspective without changing its threat features: an ordinary
// king move (within its half of the board) or a capture or promotion that
// changes the variant. The threat rows stay; the parent board's piece-square
// sum in the parent's table is exchanged for the new board's in the new one,
// both taken from cache entries (the parent's brought to its board in working
// storage). `board` is entry t's board; ksq and variant are entry t's.
void table_change_update(const Network& net, AccumulatorStack& stack, RefreshCache& cache, int t, Color c,
                         const Piece* board, Square ksq, int variant) {
  const BoardChange& ch = stack.entry(t).change;
  const Square parent_ksq = ch.moved_piece == make_piece(c, KING) ? ch.from : ksq;
  const int parent_variant = stack.entry(t).variant_before[c];
  Piece parent[SQUARE_NB];
  std::memcpy(parent, board, sizeof parent);
  undo_change(parent, ch);
  alignas(64) std::int16_t parent_psq[ACCUMULATOR_SIZE];
  bring_to_board(net, parent_variant, c, parent_ksq, cache.at(parent_variant, parent_ksq, c), parent, parent_psq);

  CacheEntry& after = cache.at(variant, ksq, c);
  bring_to_board(net, variant, c, ksq, after, board, after.accumulation);
  std::memcpy(after.board, board, sizeof after.board);

  // accumulation = parent - parent_psq + new_psq + threat and pawn-pair changes.
  std::int16_t* out = stack.entry(t).accumulation[c];
  const std::int16_t* prev = stack.entry(t - 1).accumulation[c];
  for (int n = 0; n < kept_neurons(net.kept_halves()); ++n)
    out[n] = std::int16_t(std::uint16_t(prev[n]) - std::uint16_t(parent_psq[n]) + std::uint16_t(after.accumulation[n]));
  RowList added, removed;
  collect_move_rows(net, ch, c, ksq, variant, false, added, removed);
  apply_rows(out, out, added, removed, net.kept_halves());
  stack.entry(t).computed[c] = true;
}

// Computed entries are reached by forward updates of at most this many steps
// before a table change; longer chains cost more than the refresh they save.
constexpr int MAX_CHAIN_BEFORE_TABLE_CHANGE = 2;

// The perspective's accumulation of the top entry when the walk back from it
// stopped at entry s (uncomputed), whose move changed the perspective's
// piece-square table: through table_change_update at s, when that is cheaper
// than a refresh and s's parent is computed or a short chain of forward
// updates away. False (nothing done) otherwise.
bool update_through_table_change(const Position& pos, const Network& net, AccumulatorStack& stack,
                                 RefreshCache& cache, Color c, int s, Square ksq, int variant) {
  const int top = stack.size() - 1;
  if (s == 0) return false;
  const BoardChange& ch = stack.entry(s).change;
  const Piece king = make_piece(c, KING);
  const int parent_variant = stack.entry(s).variant_before[c];
  if (ch.moved_piece == king) {
    // Castling, crossing to the other half of the board or capturing a
    // table-changing piece change the threat features; with few pieces left a
    // refresh is cheaper.
    if (ch.added_square != NO_SQUARE || ((ch.from ^ ch.to) & 4) || parent_variant != variant ||
        popcount(pos.pieces()) <= 14)
      return false;
  } else if (parent_variant == variant)
    return false;

  const Square parent_ksq = ch.moved_piece == king ? ch.from : ksq;
  int j = s - 1;
  while (!stack.entry(j).computed[c] && j > 0 && s - 1 - j < MAX_CHAIN_BEFORE_TABLE_CHANGE &&
         stack.entry(j).variant_before[c] == parent_variant && stack.entry(j).change.moved_piece != king)
    --j;
  if (!stack.entry(j).computed[c]) return false;

  Piece board[SQUARE_NB];
  current_board(pos, board);
  for (int i = top; i > s; --i) undo_change(board, stack.entry(i).change);
  for (int i = j + 1; i < s; ++i) forward_update(net, stack, i, c, parent_ksq, parent_variant);
  table_change_update(net, stack, cache, s, c, board, ksq, variant);
  for (int i = s + 1; i <= top; ++i) forward_update(net, stack, i, c, ksq, variant);
  return true;
}

}  // namespace

AccumulatorStack::AccumulatorStack() : entries(new AccumulatorEntry[CAPACITY]) { reset(); }

void AccumulatorStack::reset() {
  // Entry 0 is the root and has no parent move. Its change is never applied, since forward updates
  // start at entry 1 and backward ones read the entry above.
  count = 1;
  entries[0].computed[WHITE] = entries[0].computed[BLACK] = false;
  clear_change(entries[0].change);
}

// Call before the move is made on pos, as variant_before must describe the parent position. Apart
// from threat_count the returned record still holds the slot's earlier contents, so the caller has
// to fill in the rest.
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
    if (update_through_table_change(pos, net, stack, cache, c, start[c], ksq[c], variant[c])) continue;
    refresh(pos, net, stack.entry(top), cache, c);
    for (int i = top - 1; i >= start[c]; --i) backward_update(net, stack, i, c, ksq[c], variant[c]);
  }
}

void prefetch_added_rows(const Position& pos, const Network& net, const AccumulatorStack& stack) {
  const AccumulatorEntry& top = stack.top();
  const BoardChange& ch = top.change;
  // Updates that keep the lower halves read the lower halves of the rows.
  const int bytes = kept_neurons(net.kept_halves());
  auto fetch = [bytes](const std::int8_t* row) {
    for (int line = 0; line < bytes; line += 64) __builtin_prefetch(row + line);
  };
  for (Color c : {WHITE, BLACK}) {
    // Table changes and refreshes read other rows.
    const int variant = feature_variant(pos, c);
    if (ch.moved_piece == make_piece(c, KING) || top.variant_before[c] != variant) continue;
    const Square ksq = pos.king_square(c);
    const int o = orientation(c, ksq);
    if (ch.to != NO_SQUARE) fetch(psq_row(net, variant, c, ksq, ch.moved_piece, ch.to));
    if (ch.added_square != NO_SQUARE) fetch(psq_row(net, variant, c, ksq, ch.added_piece, ch.added_square));
    for (std::uint64_t i = 0; i < ch.threat_count; ++i) {
      const ThreatChange t = ch.threat_changes[i];
      if (!threat_arises(t)) continue;
      const int index = oriented_threat_index(c, o, threat_attacker(t), threat_from(t), threat_victim(t), threat_to(t));
      if (index != NO_FEATURE) fetch(threat_row(net, index));
    }
  }
}

// Sums everything from the biases with the scalar routines, using neither the stack nor the cache,
// so the result does not depend on any earlier update.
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
