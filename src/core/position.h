// The board model: placement, side to move and a chain of per-ply state
// records. Moves are made and taken back with every hash key maintained
// incrementally; the position answers check, pin, legality, exchange and
// repetition questions. FEN text, the display and the colour flip live in
// fen.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/bitboard.h"
#include "core/types.h"

namespace Tarnwick {

// The transposition table's key mixes in the fifty-move counter once it
// reaches 14, changing every 8 plies of the counter: a position close to the
// fifty-move draw must not borrow the score of the same position with a fresh
// counter, while positions whose counters differ by a few plies still share
// entries. Zero below 14, so most keys are the plain position key.
constexpr Key fifty_move_key_adjustment(int rule50) {
  return rule50 <= 13 ? 0 : Key((rule50 - 14) >> 3) * 0x5851F42D4C957F2DULL + 0x14057B7EF767814FULL;
}

// One threat that appears or disappears with a move, for the network's
// incremental update. The bit layout belongs to the network code.
using ThreatChange = std::uint32_t;
constexpr int MAX_THREAT_CHANGES = 96;

// What a move changed on the board, filled by do_move for the network.
struct BoardChange {
  Piece moved_piece;       // the king for castling
  Square from;
  Square to;               // king destination for castling; NO_SQUARE when a pawn promotes
  Square removed_square;   // captured piece or castling rook origin; NO_SQUARE if none
  Square added_square;     // promoted piece or castling rook destination; NO_SQUARE if none
  Piece removed_piece;
  Piece added_piece;
  ThreatChange threat_changes[MAX_THREAT_CHANGES];
  std::uint64_t threat_count;
  Bitboard pawns_before[COLOR_NB];  // white pawns, black pawns
  Bitboard pawns_after[COLOR_NB];
};

// Per-ply state. The fields up to and including ep_square are copied from the
// previous record by do_move; everything after it is recomputed.
struct StateInfo {
  Key material_key;
  Key pawn_key;
  Key minor_piece_key;
  Key non_pawn_key[COLOR_NB];
  std::int32_t non_pawn_material[COLOR_NB];
  std::int32_t castling_rights;
  std::int32_t rule50;
  std::int32_t plies_from_null;
  Square ep_square;

  // Recomputed by every move.
  Key key;
  Bitboard checkers;
  StateInfo* previous;
  Bitboard blockers_for_king[COLOR_NB];
  Bitboard pinners[COLOR_NB];
  Bitboard check_squares[PIECE_TYPE_NB];
  // Squares attacked by the side not to move, computed on demand with the
  // side-to-move's king taken off the board: all, pawn, knight, bishop, rook,
  // queen, king. A zero "all" entry means not yet computed.
  Bitboard enemy_attack_maps[7];
  Piece captured_piece;
  std::int32_t repetition;
};

// How many plies back do_move and upcoming_repetition look for an earlier
// occurrence of a position. A game is over after 150 reversible plies (the
// 75-move rule) and a search adds at most PLY_MAX more, so every position
// that can arise from a real game is scanned in full. Past the horizon the
// fifty-move rule has long made the position a draw (is_draw), and the bound
// keeps a move list of thousands of reversible moves linear to set up rather
// than quadratic.
constexpr int REPETITION_HORIZON = 150 + PLY_MAX;

// Plies that may hold an earlier occurrence of the record's position: none
// before the last zeroing move or null move, none past the horizon.
inline int repetition_window(const StateInfo& st) {
  return std::min({st.rule50, st.plies_from_null, REPETITION_HORIZON});
}

// Bytes of StateInfo that do_move copies into the new record.
constexpr std::size_t STATE_COPY_SIZE = offsetof(StateInfo, ep_square) + sizeof(Square);

constexpr const char* START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Rejection of a FEN text, with its message.
// Tables of the caller's that are indexed by the keys of the position after
// a move (the search's statistics). do_move calls prefetch as soon as the new
// keys are known, so the rows are on their way into the cache while the board
// and the network's input changes are still being made.
class MovePrefetcher {
 public:
  virtual void prefetch(const StateInfo& st, Piece moved, Square to) const = 0;

 protected:
  ~MovePrefetcher() = default;
};

class PositionSetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Process-wide hash keys, drawn once at start-up.
extern Key piece_square_keys[PIECE_NB][SQUARE_NB];
extern Key en_passant_keys[8];
extern Key castling_keys[CASTLING_RIGHT_NB];
extern Key side_key;
extern Key no_pawns_key;

// Reversible non-pawn moves by key difference, for upcoming_repetition.
extern Key cuckoo_keys[8192];
extern Move cuckoo_moves[8192];
constexpr int cuckoo_h1(Key k) { return int(k & 0x1FFF); }
constexpr int cuckoo_h2(Key k) { return int((k >> 16) & 0x1FFF); }

class Position {
 public:
  // Draws the Zobrist keys and builds the cuckoo tables; once, after init_bitboards.
  static void init();

  Position() = default;
  Position(const Position&) = default;
  Position& operator=(const Position&) = default;

  // --- Text face (fen.cpp) ---------------------------------------------------
  // Empty on success; on error the position must not be used.
  std::optional<PositionSetError> set_from_fen(const std::string& fen, bool chess960, StateInfo& si);
  std::string fen() const;
  // Replaces the position by its colour-mirrored counterpart, reusing the current state record.
  std::optional<PositionSetError> flip();
  // The board picture of the "d" command (without the final line break).
  std::string display() const;

  // --- Set-up ------------------------------------------------------------------
  void reset_to_empty(StateInfo& si);
  void compute_state();
  void set_check_info();

  // --- Accessors --------------------------------------------------------------
  Piece piece_on(Square s) const { return board_[s]; }
  bool empty(Square s) const { return board_[s] == NO_PIECE; }
  Bitboard pieces() const { return by_type_[ALL_PIECES]; }
  // The scalar types are all 8-bit integers, so overloads on a single type
  // or colour would be ambiguous: those get their own names.
  Bitboard pieces_by_type(PieceType pt) const { return by_type_[pt]; }
  Bitboard pieces_by_type(PieceType a, PieceType b) const { return by_type_[a] | by_type_[b]; }
  Bitboard pieces_by_color(Color c) const { return by_color_[c]; }
  Bitboard pieces(Color c, PieceType pt) const { return by_color_[c] & by_type_[pt]; }
  Bitboard pieces(Color c, PieceType a, PieceType b) const { return by_color_[c] & (by_type_[a] | by_type_[b]); }
  int count(Piece p) const { return piece_count_[p]; }
  int count(Color c, PieceType pt) const { return piece_count_[make_piece(c, pt)]; }
  // Total number of pieces of a colour.
  int count_all() const { return piece_count_[0] + piece_count_[8]; }
  Square king_square(Color c) const { return lsb(pieces(c, KING)); }
  Piece moved_piece(Move m) const { return board_[m.from_sq()]; }
  // Normal move or promotion onto an occupied square, or en passant (castling excluded).
  bool is_capture(Move m) const {
    return (!empty(m.to_sq()) && m.kind() != CASTLING) || m.kind() == EN_PASSANT;
  }

  Color side_to_move() const { return side_to_move_; }
  int game_ply() const { return game_ply_; }
  bool is_chess960() const { return chess960_; }
  StateInfo* state() const { return state_; }

  Key key() const { return state_->key; }
  Key material_key() const { return state_->material_key; }
  Key pawn_key() const { return state_->pawn_key; }
  Key minor_piece_key() const { return state_->minor_piece_key; }
  Key non_pawn_key(Color c) const { return state_->non_pawn_key[c]; }
  Value non_pawn_material(Color c) const { return state_->non_pawn_material[c]; }
  Value non_pawn_material() const { return state_->non_pawn_material[WHITE] + state_->non_pawn_material[BLACK]; }
  int castling_rights() const { return state_->castling_rights; }
  bool can_castle(int rights) const { return state_->castling_rights & rights; }
  Square castling_rook_square(CastlingRight cr) const { return castling_rook_square_[cr]; }
  Bitboard castling_path(CastlingRight cr) const { return castling_path_[cr]; }
  int castling_mask(Square s) const { return castling_mask_[s]; }
  int rule50_count() const { return state_->rule50; }
  Square ep_square() const { return state_->ep_square; }
  Bitboard checkers() const { return state_->checkers; }
  Bitboard blockers_for_king(Color c) const { return state_->blockers_for_king[c]; }
  Bitboard pinners(Color c) const { return state_->pinners[c]; }
  Bitboard check_squares(PieceType pt) const { return state_->check_squares[pt]; }
  Piece captured_piece() const { return state_->captured_piece; }

  // --- Moves --------------------------------------------------------------------
  // Records no threats (for callers that never evaluate, such as perft) and
  // computes gives_check itself.
  void do_move(Move m, StateInfo& new_st);
  // gives_check must be gives_check(m); the prefetcher, when given, only
  // warms the caller's tables. The move must be legal.
  void do_move(Move m, StateInfo& new_st, bool gives_check, BoardChange& change,
               const MovePrefetcher* prefetcher = nullptr);
  void undo_move(Move m);
  void do_null_move(StateInfo& new_st);
  void undo_null_move();

  // --- Rule queries ---------------------------------------------------------------
  bool gives_check(Move m) const;
  // Accepts any 16-bit word.
  bool is_legal_move(Move m) const;
  bool is_tactical(Move m) const;
  // Static exchange on the destination square: true when it gains at least threshold.
  bool see_ge(Move m, Value threshold) const;
  Bitboard attackers_to(Square s, Bitboard occupied) const;
  Bitboard attackers_to(Square s) const { return attackers_to(s, pieces()); }
  // Enemy attack maps of the current state (all, pawn, knight, bishop, rook,
  // queen, king), computed on first use.
  const Bitboard* enemy_attacks() const;
  bool is_draw(int ply) const;
  bool upcoming_repetition(int ply) const;
  // Key used by the transposition table; mixes in the fifty-move counter from 14 on.
  Key table_key() const;

  // --- Board edits --------------------------------------------------------------
  // With a change record the threats that appear or disappear are recorded too.
  void put_piece(Piece pc, Square s, BoardChange* change = nullptr);
  void remove_piece(Square s, BoardChange* change = nullptr);

 private:
  void move_piece(Square from, Square to, BoardChange* change);
  void set_castling_right(Color c, Square rook_sq);
  void compute_enemy_attacks() const;
  template <bool RecordThreats>
  void make_move(Move m, StateInfo& new_st, bool gives_check, BoardChange& change,
                 const MovePrefetcher* prefetcher);

  // Threat bookkeeping for the network: called by put_piece after the piece
  // stands on s (placed = true) and by remove_piece before it leaves (placed =
  // false). Appends to change.threat_changes.
  void record_threats(Piece pc, Square s, bool placed, BoardChange& change) const;

  Piece board_[SQUARE_NB];
  Bitboard by_type_[PIECE_TYPE_NB];
  Bitboard by_color_[COLOR_NB];
  std::int32_t piece_count_[PIECE_NB];
  std::int32_t castling_mask_[SQUARE_NB];
  Square castling_rook_square_[CASTLING_RIGHT_NB];
  Bitboard castling_path_[CASTLING_RIGHT_NB];
  StateInfo* state_;
  std::int32_t game_ply_;
  Color side_to_move_;
  bool chess960_;
  BoardChange scratch_change_;
};

inline void Position::put_piece(Piece pc, Square s, BoardChange* change) {
  board_[s] = pc;
  by_type_[ALL_PIECES] |= square_bb(s);
  by_type_[type_of(pc)] |= square_bb(s);
  by_color_[color_of(pc)] |= square_bb(s);
  piece_count_[pc]++;
  piece_count_[make_piece(color_of(pc), NO_PIECE_TYPE)]++;
  if (change) record_threats(pc, s, true, *change);
}

inline void Position::remove_piece(Square s, BoardChange* change) {
  const Piece pc = board_[s];
  if (change) record_threats(pc, s, false, *change);
  board_[s] = NO_PIECE;
  by_type_[ALL_PIECES] ^= square_bb(s);
  by_type_[type_of(pc)] ^= square_bb(s);
  by_color_[color_of(pc)] ^= square_bb(s);
  piece_count_[pc]--;
  piece_count_[make_piece(color_of(pc), NO_PIECE_TYPE)]--;
}

// A plain move is a removal at the origin followed by a placement at the destination.
inline void Position::move_piece(Square from, Square to, BoardChange* change) {
  const Piece pc = board_[from];
  if (change) record_threats(pc, from, false, *change);
  const Bitboard ft = square_bb(from) | square_bb(to);
  by_type_[ALL_PIECES] ^= ft;
  by_type_[type_of(pc)] ^= ft;
  by_color_[color_of(pc)] ^= ft;
  board_[from] = NO_PIECE;
  board_[to] = pc;
  if (change) record_threats(pc, to, true, *change);
}

// record_threats is defined with the threat rules (core/threats.cpp).

inline Key Position::table_key() const { return state_->key ^ fifty_move_key_adjustment(state_->rule50); }

inline const Bitboard* Position::enemy_attacks() const {
  if (!state_->enemy_attack_maps[0]) compute_enemy_attacks();
  return state_->enemy_attack_maps;
}

}  // namespace Tarnwick
