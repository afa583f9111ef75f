// Move-ordering and evaluation-correction statistics learned during search.
// Every entry is a signed 16-bit value nudged by one gravity rule, which keeps
// it inside the table's bound and lets old information fade.
//
// Two owners: each search worker keeps its private tables (`WorkerHistories`),
// and all threads bound to one NUMA node share one `NodeSharedHistories`
// (correction, pawn-structure and continuation history), updated without locks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/position.h"
#include "core/types.h"

namespace Tarnwick {

struct PlyRecord;

using HistoryEntry = std::int16_t;

constexpr int QUIET_HISTORY_BOUND = 7183;  // also the early-ply history
constexpr int CAPTURE_HISTORY_BOUND = 10692;
constexpr int PAWN_HISTORY_BOUND = 8192;
constexpr int CONTINUATION_HISTORY_BOUND = 30000;
constexpr int CORRECTION_HISTORY_BOUND = 1024;  // also the continuation correction
constexpr int TT_MOVE_HISTORY_BOUND = 8192;

constexpr int EARLY_PLY_COUNT = 5;

// entry += bonus - entry * |bonus| / bound, with the bonus clamped to [-bound, bound]. The
// result stays inside [-bound, bound].
inline void gravity_update(HistoryEntry& entry, int bonus, int bound) {
  const int clamped = std::clamp(bonus, -bound, bound);
  const int old = entry;
  entry = HistoryEntry(old + clamped - old * std::abs(clamped) / bound);
}

// [side to move][16-bit move]
using QuietHistory = HistoryEntry[COLOR_NB][65536];
// [ply 0..4][16-bit move]
using EarlyPlyHistory = HistoryEntry[EARLY_PLY_COUNT][65536];
// [moved piece][destination][captured piece type]
using CaptureHistory = HistoryEntry[PIECE_NB][SQUARE_NB][PIECE_TYPE_NB];
// [piece][destination]: the sub-table selected by an earlier move
using PieceToHistory = HistoryEntry[PIECE_NB][SQUARE_NB];
// [in check][capture][piece][destination] of the earlier move
using ContinuationHistory = PieceToHistory[2][2][PIECE_NB][SQUARE_NB];
using PieceToCorrection = HistoryEntry[PIECE_NB][SQUARE_NB];
// [piece][destination] of the earlier move
using ContinuationCorrectionHistory = PieceToCorrection[PIECE_NB][SQUARE_NB];

enum CorrectionKind : int {
  PAWN_CORRECTION = 0,
  MINOR_CORRECTION = 1,
  NON_PAWN_WHITE_CORRECTION = 2,
  NON_PAWN_BLACK_CORRECTION = 3
};

// One row of the correction table: [side to move][kind].
struct CorrectionRow {
  HistoryEntry entry[COLOR_NB][4];
};
static_assert(sizeof(CorrectionRow) == 16);

// Moves tried at one node, remembered for the penalties after a cutoff.
struct SearchedMoves {
  static constexpr int CAPACITY = 32;
  int count = 0;
  Move moves[CAPACITY];

  void push(Move m) {
    if (count < CAPACITY) moves[count++] = m;
  }
  int size() const { return count; }
  const Move* begin() const { return moves; }
  const Move* end() const { return moves + count; }
};

// The tables shared by the threads of one NUMA node. The correction and pawn
// tables grow with the node's thread count (T = next power of two >= threads):
// T x 65,536 correction rows and T x 8,192 pawn rows, indexed by key AND mask.
struct NodeSharedHistories final : MovePrefetcher {
  explicit NodeSharedHistories(std::size_t node_thread_count);
  ~NodeSharedHistories();
  NodeSharedHistories(const NodeSharedHistories&) = delete;
  NodeSharedHistories& operator=(const NodeSharedHistories&) = delete;

  // Smallest power of two that is at least `threads` (1 for 0 or 1).
  static std::size_t size_factor(std::size_t threads);
  // The memory the tables of a node with that many threads take.
  static std::uint64_t bytes_for(std::size_t node_thread_count);

  CorrectionRow& correction_row(Key key) const { return correction[key & correction_mask]; }
  PieceToHistory& pawn_row(Key pawn_key) const { return pawn[pawn_key & pawn_mask]; }

  // The entries a child node reads first: its correction rows and the pawn
  // history of the moved piece's destination.
  void prefetch(const StateInfo& st, Piece pc, Square to) const override {
    __builtin_prefetch(&correction_row(st.pawn_key));
    __builtin_prefetch(&correction_row(st.minor_piece_key));
    __builtin_prefetch(&correction_row(st.non_pawn_key[WHITE]));
    __builtin_prefetch(&correction_row(st.non_pawn_key[BLACK]));
    __builtin_prefetch(&pawn_row(st.pawn_key)[pc][to]);
  }

  std::size_t correction_count;
  CorrectionRow* correction;
  ContinuationHistory* continuation;
  std::size_t pawn_count;
  PieceToHistory* pawn;
  std::size_t correction_mask;
  std::size_t pawn_mask;
};

// The statistics one search worker uses: its own tables plus its node's
// shared set. Lives inside the worker for the worker's whole life.
struct WorkerHistories {
  QuietHistory quiet;
  EarlyPlyHistory early_ply;
  CaptureHistory capture;
  ContinuationCorrectionHistory cont_correction;
  HistoryEntry tt_move_history;  // how often the table move was best

  NodeSharedHistories* shared = nullptr;
  std::size_t node_thread_index = 0;  // this worker's index among its node's threads
  std::size_t node_thread_count = 1;

  void attach(NodeSharedHistories* node_histories, std::size_t index_in_node, std::size_t threads_on_node) {
    shared = node_histories;
    node_thread_index = index_in_node;
    node_thread_count = threads_on_node;
  }

  // New-game reset; the node tables are cleared slice by slice by their threads.
  void clear_histories();
  // Start of every search: fade the quiet history, refill the early-ply history.
  void rescale_at_search_start();

  // Sub-tables the search stack points at after a move.
  PieceToHistory* continuation_table(bool in_check, bool capture, Piece pc, Square to) const {
    return &(*shared->continuation)[in_check][capture][pc][to];
  }
  PieceToCorrection* continuation_correction_table(Piece pc, Square to) {
    return &cont_correction[pc][to];
  }
  // Used for the null move and the records in front of the root.
  PieceToHistory* continuation_sentinel() const { return continuation_table(false, false, NO_PIECE, 0); }
  PieceToCorrection* continuation_correction_sentinel() { return continuation_correction_table(NO_PIECE, 0); }

  void update_quiet_stats(const Position& pos, PlyRecord* ss, Move move, int bonus);
  static void update_continuation_stats(PlyRecord* ss, Piece pc, Square to, int bonus);
  // prev_sq: destination of the previous move, or NO_SQUARE.
  void update_stats_on_best_move(const Position& pos, PlyRecord* ss, Move best_move, Square prev_sq,
                                 const SearchedMoves& quiets, const SearchedMoves& captures, Depth depth,
                                 Move tt_move, bool pv_node);
  void update_tt_move_stat(bool best_is_tt_move) {
    gravity_update(tt_move_history, best_is_tt_move ? 918 : -747, TT_MOVE_HISTORY_BOUND);
  }

  // Sum of the weighted correction terms; the corrected evaluation is
  // eval + correction_sum / CORRECTION_DIVISOR (search/parameters.h).
  int correction_sum(const Position& pos, const PlyRecord* ss) const;
  void update_correction_stats(const Position& pos, PlyRecord* ss, int bonus);
};

}  // namespace Tarnwick
