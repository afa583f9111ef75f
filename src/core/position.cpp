/*
 * Makes and takes back moves on a board kept both as a square array and as bitboards, and answers
 * legality, check, exchange and repetition queries from it. Each move links a caller-owned
 * StateInfo in front of the previous one, so taking a move back resets the pieces and steps back
 * along the chain without reversing any key. make_move ends its board work with set_check_info,
 * whose blockers, pinners and check squares then serve gives_check, is_legal_move and see_ge. The
 * records must therefore outlive their moves, and moves must be undone in reverse order.
 */
#include "core/position.h"

#include <algorithm>
#include <cstring>

#include "core/movegen.h"

namespace Tarnwick {

namespace {

constexpr bool is_minor(Piece pc) { return type_of(pc) == KNIGHT || type_of(pc) == BISHOP; }

// King and rook destinations of a castling move (king origin, rook origin).
constexpr Square castling_king_to(Square kfrom, Square rfrom) {
  // The side is read from the rook's position relative to the king, so it also works for Chess960
  // set-ups. King e1 with rook h1 gives g1; with rook a1 it gives c1.
  return make_square(kfrom < rfrom ? FILE_G : FILE_C, rank_of(kfrom));
}
constexpr Square castling_rook_to(Square kfrom, Square rfrom) {
  return make_square(kfrom < rfrom ? FILE_F : FILE_D, rank_of(kfrom));
}

}  // namespace

// Leaves no king on the board, so compute_state and set_check_info may run only after both kings
// are placed. The caller keeps ownership of si, which becomes the root of the chain.
void Position::reset_to_empty(StateInfo& si) {
  std::memset(board_, 0, sizeof(board_));
  std::memset(by_type_, 0, sizeof(by_type_));
  std::memset(by_color_, 0, sizeof(by_color_));
  std::memset(piece_count_, 0, sizeof(piece_count_));
  std::memset(castling_mask_, 0, sizeof(castling_mask_));
  std::memset(castling_rook_square_, 0, sizeof(castling_rook_square_));
  std::memset(castling_path_, 0, sizeof(castling_path_));
  game_ply_ = 0;
  side_to_move_ = WHITE;
  chess960_ = false;
  std::memset(&scratch_change_, 0, sizeof(scratch_change_));
  std::memset(&si, 0, sizeof(si));
  si.previous = nullptr;
  state_ = &si;
}

// Expects the pieces and side_to_move_ to be in their final form: check squares are those from
// which the side now to move would attack the other king.
void Position::set_check_info() {
  StateInfo* st = state_;
  for (Color c : {WHITE, BLACK}) {
    const Color them = opponent(c);
    const Square ksq = king_square(c);
    Bitboard snipers = (empty_board_attacks[ROOK][ksq] & pieces(them, ROOK, QUEEN)) |
                       (empty_board_attacks[BISHOP][ksq] & pieces(them, BISHOP, QUEEN));
    // The snipers are taken out so that neither the slider itself nor another one lined up behind
    // it counts as standing in between. With a king on e1, its pawn on e2 and enemy rooks on e7
    // and e8, the pawn is the lone blocker for both rooks.
    const Bitboard occupancy = pieces() ^ snipers;
    Bitboard blockers = 0, pinners = 0;
    while (snipers) {
      const Square s = pop_lsb(snipers);
      const Bitboard b = between_squares[ksq][s] & occupancy;
      // A single piece in between is a blocker whichever side owns it, since an enemy one can give
      // a discovered check. The slider counts as a pinner only when the blocker belongs to the
      // king's side.
      if (b && !more_than_one(b)) {
        blockers |= b;
        if (b & pieces_by_color(c)) pinners |= square_bb(s);
      }
    }
    st->blockers_for_king[c] = blockers;
    st->pinners[them] = pinners;
  }

  const Square k = king_square(opponent(side_to_move_));
  const auto [bishop, rook] = line_attacks(k, pieces());
  st->check_squares[NO_PIECE_TYPE] = 0;
  // Attacks are traced outward from the king, so the pawn pattern uses the colour of the king's
  // side.
  st->check_squares[PAWN] = pawn_attacks(opponent(side_to_move_), k);
  st->check_squares[KNIGHT] = knight_attacks(k);
  st->check_squares[BISHOP] = bishop;
  st->check_squares[ROOK] = rook;
  st->check_squares[QUEEN] = bishop | rook;
  st->check_squares[KING] = 0;
  st->check_squares[7] = 0;
  // Marks the attack maps as not computed; otherwise enemy_attacks would return whatever the
  // record held before.
  st->enemy_attack_maps[0] = 0;
}

// Builds from scratch the values that make_move maintains incrementally, so a change to what
// enters a key must be made in both. The pieces, side to move, castling rights and en-passant
// square must already be set.
void Position::compute_state() {
  StateInfo* st = state_;
  st->key = st->minor_piece_key = 0;
  st->non_pawn_key[WHITE] = st->non_pawn_key[BLACK] = 0;
  st->non_pawn_material[WHITE] = st->non_pawn_material[BLACK] = 0;
  st->pawn_key = no_pawns_key;
  st->checkers = attackers_to(king_square(side_to_move_)) & pieces_by_color(opponent(side_to_move_));
  set_check_info();

  for (Bitboard b = pieces(); b;) {
    const Square s = pop_lsb(b);
    const Piece pc = board_[s];
    const Key k = piece_square_keys[pc][s];
    st->key ^= k;
    if (type_of(pc) == PAWN)
      st->pawn_key ^= k;
    else {
      st->non_pawn_key[color_of(pc)] ^= k;
      if (type_of(pc) != KING) {
        st->non_pawn_material[color_of(pc)] += piece_value[pc];
        if (is_minor(pc)) st->minor_piece_key ^= k;
      }
    }
  }
  if (st->ep_square != NO_SQUARE) st->key ^= en_passant_keys[file_of(st->ep_square)];
  if (side_to_move_ == BLACK) st->key ^= side_key;
  st->key ^= castling_keys[st->castling_rights];

  st->material_key = 0;
  // Material is hashed by count: the n-th piece of a kind uses slot 8 + n, counted from zero. Two
  // white knights contribute slots 8 and 9, wherever they stand.
  for (Piece pc : ALL_REAL_PIECES)
    for (int n = 0; n < piece_count_[pc]; ++n) st->material_key ^= piece_square_keys[pc][8 + n];
}

// Returns attackers of both colours, so callers mask the result. Only the lines depend on
// occupied; the piece sets come from the real board and can include pieces the caller has removed
// from occupied.
Bitboard Position::attackers_to(Square s, Bitboard occupied) const {
  const auto [bishop, rook] = line_attacks(s, occupied);
  return (pawn_attacks(BLACK, s) & pieces(WHITE, PAWN)) | (pawn_attacks(WHITE, s) & pieces(BLACK, PAWN)) |
         (knight_attacks(s) & by_type_[KNIGHT]) | (bishop & pieces_by_type(BISHOP, QUEEN)) |
         (rook & pieces_by_type(ROOK, QUEEN)) | (king_attacks(s) & by_type_[KING]);
}

void Position::compute_enemy_attacks() const {
  const Color them = opponent(side_to_move_);
  // Without the king, sliders see through its square, so it cannot step back along the line of a
  // check: a rook on e8 checking a king on e2 also covers e1.
  const Bitboard occupied = pieces() ^ pieces(side_to_move_, KING);
  Bitboard* maps = state_->enemy_attack_maps;

  const Bitboard pawns = pieces(them, PAWN);
  maps[1] = them == WHITE ? pawn_attacks_bb<WHITE>(pawns) : pawn_attacks_bb<BLACK>(pawns);
  Bitboard a = 0;
  for (Bitboard b = pieces(them, KNIGHT); b;) a |= knight_attacks(pop_lsb(b));
  maps[2] = a;
  a = 0;
  for (Bitboard b = pieces(them, BISHOP); b;) a |= bishop_attacks(pop_lsb(b), occupied);
  maps[3] = a;
  a = 0;
  for (Bitboard b = pieces(them, ROOK); b;) a |= rook_attacks(pop_lsb(b), occupied);
  maps[4] = a;
  a = 0;
  for (Bitboard b = pieces(them, QUEEN); b;) a |= queen_attacks(pop_lsb(b), occupied);
  maps[5] = a;
  maps[6] = king_attacks(king_square(them));
  // An enemy king attacks at least three squares, so the union is nonzero and zero can stand for
  // "not computed".
  maps[0] = maps[1] | maps[2] | maps[3] | maps[4] | maps[5] | maps[6];
}

void Position::do_move(Move m, StateInfo& new_st) {
  make_move<false>(m, new_st, gives_check(m), scratch_change_, nullptr);
}

void Position::do_move(Move m, StateInfo& new_st, bool gives_check, BoardChange& change,
                       const MovePrefetcher* prefetcher) {
  make_move<true>(m, new_st, gives_check, change, prefetcher);
}

template <bool RecordThreats>
void Position::make_move(Move m, StateInfo& new_st, bool gives_check, BoardChange& change,
                         const MovePrefetcher* prefetcher) {
  BoardChange* const threats = RecordThreats ? &change : nullptr;
  StateInfo* const prev = state_;
  // Only the leading fields are copied, so each later field that is read afterwards has to be set
  // below. new_st must not be the current record.
  std::memcpy(static_cast<void*>(&new_st), prev, STATE_COPY_SIZE);
  StateInfo* const st = &new_st;
  Key k = prev->key ^ side_key;
  st->previous = prev;
  state_ = st;
  ++game_ply_;
  ++st->rule50;
  ++st->plies_from_null;

  const Color us = side_to_move_, them = opponent(us);
  const Square from = m.from_sq(), to = m.to_sq();
  const MoveKind kind = m.kind();
  const Piece pc = board_[from];
  // A castling move's destination holds the mover's own rook, which is no capture, and an
  // en-passant destination is empty, so neither can use the board lookup.
  Piece captured = kind == EN_PASSANT ? make_piece(them, PAWN) : kind == CASTLING ? NO_PIECE : board_[to];
  Square dest = to;

  change.pawns_before[WHITE] = pieces(WHITE, PAWN);
  change.pawns_before[BLACK] = pieces(BLACK, PAWN);
  change.moved_piece = pc;
  change.from = from;
  change.to = to;
  change.removed_square = NO_SQUARE;
  change.added_square = NO_SQUARE;

  if (kind == CASTLING) {
    const Piece rook = make_piece(us, ROOK);
    const Square kto = castling_king_to(from, to), rto = castling_rook_to(from, to);
    change.to = kto;
    change.removed_square = to;
    change.added_square = rto;
    change.removed_piece = change.added_piece = rook;
    // Both pieces leave before either is placed because the squares may overlap in Chess960: king
    // f1 and rook g1 swap places.
    remove_piece(from, threats);
    remove_piece(to, threats);
    put_piece(pc, kto, threats);
    put_piece(rook, rto, threats);
    const Key rk = piece_square_keys[rook][to] ^ piece_square_keys[rook][rto];
    k ^= rk;
    st->non_pawn_key[us] ^= rk;
    dest = kto;
  } else if (captured) {
    Square capsq = to;
    // The captured pawn stands one step behind the destination: a white capture onto e6 removes
    // the pawn on e5.
    if (kind == EN_PASSANT) capsq = Square(to - pawn_push(us));
    const Key ck = piece_square_keys[captured][capsq];
    if (type_of(captured) == PAWN)
      st->pawn_key ^= ck;
    else {
      st->non_pawn_material[them] -= piece_value[captured];
      st->non_pawn_key[them] ^= ck;
      if (is_minor(captured)) st->minor_piece_key ^= ck;
    }
    change.removed_square = capsq;
    change.removed_piece = captured;
    // Has to run before the piece is removed, while piece_count_ still includes it. With two rooks
    // on the board the capture takes out slot 8 + 2 - 1 = 9.
    st->material_key ^= piece_square_keys[captured][8 + piece_count_[captured] - 1];
    if (kind == EN_PASSANT) remove_piece(capsq, threats);
    k ^= ck;
    st->rule50 = 0;
  }

  k ^= piece_square_keys[pc][from] ^ piece_square_keys[pc][dest];

  if (prev->ep_square != NO_SQUARE) {
    k ^= en_passant_keys[file_of(prev->ep_square)];
    st->ep_square = NO_SQUARE;
  }

  // Looking up both squares covers a king or rook that leaves as well as a rook captured on its
  // origin square.
  if (st->castling_rights && (castling_mask_[from] | castling_mask_[to])) {
    const int old_rights = st->castling_rights;
    st->castling_rights &= ~(castling_mask_[from] | castling_mask_[to]);
    k ^= castling_keys[old_rights] ^ castling_keys[st->castling_rights];
  }

  Piece promoted = NO_PIECE;
  if (type_of(pc) == PAWN) {
    // Only a double push gives 16: with a1 = 0, e2-e4 is 12 ^ 28 = 16, while e2-e3 is 12 ^ 20 =
    // 24. The midpoint (12 + 28) / 2 = 20 is e3.
    if ((from ^ to) == 16) {
      // The en-passant square is kept only when a legal capture onto it exists.
      const Square e = Square((from + to) / 2);
      const Bitboard capturers = pawn_attacks(us, e) & pieces(them, PAWN);
      if (capturers) {
        const Square ksq = king_square(them);
        const Bitboard free_squares = ~prev->blockers_for_king[them];
        // The pushed pawn must not have uncovered a check, except on the king's own file, where
        // the line stays closed. Some capturer must also be unpinned or pinned along the line
        // through the en-passant square. The previous record's blockers predate the push, so a
        // pawn on d4 between its king on a4 and a rook on h4 already counts as pinned.
        if (((free_squares & square_bb(from)) || file_of(from) == file_of(ksq)) &&
            (capturers & (free_squares | line_through[e][ksq]))) {
          st->ep_square = e;
          k ^= en_passant_keys[file_of(e)];
        }
      }
    } else if (kind == PROMOTION) {
      promoted = make_piece(us, m.promotion_type());
      change.to = NO_SQUARE;
      change.added_square = to;
      change.added_piece = promoted;
      const Key qk = piece_square_keys[promoted][to];
      // The counts still describe the board before the move: the last pawn slot goes out and the
      // promoted piece's next free slot comes in. With one queen present, the new one takes slot 8
      // + 1 = 9.
      st->material_key ^= piece_square_keys[pc][8 + piece_count_[pc] - 1] ^
                          piece_square_keys[promoted][8 + piece_count_[promoted]];
      st->non_pawn_key[us] ^= qk;
      if (is_minor(promoted)) st->minor_piece_key ^= qk;
      st->non_pawn_material[us] += piece_value[promoted];
      k ^= qk;
    }
    st->pawn_key ^= piece_square_keys[pc][from] ^ piece_square_keys[pc][to];
    st->rule50 = 0;
  } else {
    const Key mk = piece_square_keys[pc][from] ^ piece_square_keys[pc][dest];
    st->non_pawn_key[us] ^= mk;
    if (is_minor(pc)) st->minor_piece_key ^= mk;
  }

  st->key = k;
  // The keys and rule50 are final here, but checkers, blockers and captured_piece are not, so a
  // prefetcher may rely only on the former.
  if (prefetcher) prefetcher->prefetch(*st, pc, dest);

  if (kind != CASTLING) {
    // An en-passant victim is already gone, so the destination is empty and move_piece fits. In
    // other captures the victim must be removed first, because put_piece does not clear the old
    // occupant from the bitboards or counts.
    if (kind == EN_PASSANT || !captured) {
      if (promoted) {
        remove_piece(from, threats);
        put_piece(promoted, to, threats);
      } else
        move_piece(from, to, threats);
    } else {
      remove_piece(from, threats);
      remove_piece(to, threats);
      put_piece(promoted ? promoted : pc, to, threats);
    }
  }

  st->captured_piece = captured;
  // The flag saves the attack lookup for quiet moves; a wrong false would leave the side to move
  // in check with no checkers recorded.
  st->checkers = gives_check ? attackers_to(king_square(them)) & pieces_by_color(us) : 0;
  side_to_move_ = them;
  set_check_info();

  st->repetition = 0;
  const int n = repetition_window(*st);
  if (n >= 4) {
    // Four plies is the shortest way back to the same position, and steps of two keep the same
    // side to move. s starts two plies back and advances before comparing, so it is i plies back
    // at the test.
    const StateInfo* s = st->previous->previous;
    for (int i = 4; i <= n; i += 2) {
      s = s->previous->previous;
      if (s->key == st->key) {
        // The distance is negated when the earlier occurrence was itself a repetition, which marks
        // a third occurrence for is_draw.
        st->repetition = s->repetition ? -i : i;
        break;
      }
    }
  }

  change.pawns_after[WHITE] = pieces(WHITE, PAWN);
  change.pawns_after[BLACK] = pieces(BLACK, PAWN);
}

// Restores only pieces, side and ply; keys and rights come back with the previous record.
// captured_piece has to be read before state_ steps back.
void Position::undo_move(Move m) {
  side_to_move_ = opponent(side_to_move_);
  const Color us = side_to_move_;
  const Square from = m.from_sq(), to = m.to_sq();
  const MoveKind kind = m.kind();

  if (kind == CASTLING) {
    const Square kto = castling_king_to(from, to), rto = castling_rook_to(from, to);
    remove_piece(kto);
    remove_piece(rto);
    put_piece(make_piece(us, KING), from);
    put_piece(make_piece(us, ROOK), to);
  } else {
    // Turning the promoted piece back into a pawn on its destination lets the shared move_piece
    // below handle promotions too.
    if (kind == PROMOTION) {
      remove_piece(to);
      put_piece(make_piece(us, PAWN), to);
    }
    move_piece(to, from, nullptr);
    if (const Piece captured = state_->captured_piece)
      put_piece(captured, kind == EN_PASSANT ? Square(to - pawn_push(us)) : to);
  }
  state_ = state_->previous;
  --game_ply_;
}

void Position::do_null_move(StateInfo& new_st) {
  // Copies further than make_move does, taking in key and checkers. Since checkers is carried over
  // and not recomputed, a null move is valid only when the side to move is not in check.
  std::memcpy(static_cast<void*>(&new_st), state_, offsetof(StateInfo, previous) + sizeof(StateInfo*));
  new_st.previous = state_;
  state_ = &new_st;
  if (new_st.ep_square != NO_SQUARE) {
    new_st.key ^= en_passant_keys[file_of(new_st.ep_square)];
    new_st.ep_square = NO_SQUARE;
  }
  new_st.key ^= side_key;
  // Ends the repetition window here, so positions before the null move are not compared with later
  // ones.
  new_st.plies_from_null = 0;
  new_st.captured_piece = NO_PIECE;
  side_to_move_ = opponent(side_to_move_);
  set_check_info();
  new_st.repetition = 0;
}

void Position::undo_null_move() {
  state_ = state_->previous;
  side_to_move_ = opponent(side_to_move_);
}

// Must be asked before the move is made, since it reads the current board and the check info of
// the side to move.
bool Position::gives_check(Move m) const {
  const Square from = m.from_sq(), to = m.to_sq();
  const Color us = side_to_move_;
  const Square k = king_square(opponent(us));

  if (state_->check_squares[type_of(board_[from])] & square_bb(to)) return true;

  if (state_->blockers_for_king[opponent(us)] & square_bb(from))
    return !(line_through[from][k] & square_bb(to)) || m.kind() == CASTLING;

  switch (m.kind()) {
    case NORMAL:
      return false;
    case PROMOTION:
      // The pawn is lifted off because it can hide the check: e7-e8 as a queen attacks a king on
      // e5 through the vacated e7.
      return attacks_by_type(m.promotion_type(), to, pieces() ^ square_bb(from)) & square_bb(k);
    case CASTLING:
      return state_->check_squares[ROOK] & square_bb(castling_rook_to(from, to));
    default: {  // en passant
      const Square capsq = make_square(file_of(to), rank_of(from));
      // Two pawns leave their squares and one lands, which can open a line that had two pieces on
      // it and so no recorded blocker. The lines are therefore traced again from the king.
      const Bitboard b = (pieces() ^ square_bb(from) ^ square_bb(capsq)) | square_bb(to);
      const auto [bishop, rook] = line_attacks(k, b);
      return (rook & pieces(us, ROOK, QUEEN)) | (bishop & pieces(us, BISHOP, QUEEN));
    }
  }
}

bool Position::is_legal_move(Move m) const {
  // Castling, promotions and en passant are looked up in the generated list; only normal moves
  // take the cheaper tests below.
  if (m.kind() != NORMAL) return MoveList(*this).contains(m);
  // A normal move carries no promotion bits.
  if (m.raw() & 0x3000) return false;

  const Color us = side_to_move_;
  const Square from = m.from_sq(), to = m.to_sq();
  const Piece pc = board_[from];
  if (pc == NO_PIECE || color_of(pc) != us) return false;
  if (pieces_by_color(us) & square_bb(to)) return false;

  const Bitboard to_bb = square_bb(to);
  switch (type_of(pc)) {
    case PAWN: {
      // A pawn reaching the last rank must be encoded as a promotion.
      if (rank_of(to) == RANK_1 || rank_of(to) == RANK_8) return false;
      const int up = pawn_push(us);
      const bool single = int(to) == int(from) + up && empty(to);
      const bool dbl = relative_rank_of(us, from) == RANK_2 && int(to) == int(from) + 2 * up &&
                       empty(to) && empty(Square(from + up));
      const bool capture = pawn_attacks(us, from) & to_bb & pieces_by_color(opponent(us));
      if (!single && !dbl && !capture) return false;
      break;
    }
    case KNIGHT:
    case KING:
      if (!(empty_board_attacks[type_of(pc)][from] & to_bb)) return false;
      break;
    default:
      if (!(attacks_by_type(type_of(pc), from, pieces()) & to_bb)) return false;
      break;
  }

  // The maps are computed with this king off the board, so the one test covers both ordinary king
  // moves and stepping out of check.
  if (type_of(pc) == KING) return !(enemy_attacks()[0] & to_bb);

  const Square ksq = king_square(us);
  if (const Bitboard checkers = state_->checkers) {
    if (more_than_one(checkers)) return false;
    // The set includes the checker's own square, so the move may either block the line or capture
    // the checker.
    if (!(between_squares[ksq][lsb(checkers)] & to_bb)) return false;
  }
  // A blocker may move only along the line it shares with its king.
  if (state_->blockers_for_king[us] & square_bb(from)) return line_through[from][to] & square_bb(ksq);
  return true;
}

// Follows the split between generate_captures and generate_quiets: an under-promotion by a push
// counts as quiet.
bool Position::is_tactical(Move m) const {
  switch (m.kind()) {
    case NORMAL:
      return !empty(m.to_sq());
    case EN_PASSANT:
      return true;
    case PROMOTION:
      return !empty(m.to_sq()) || m.promotion_type() == QUEEN;
    default:
      return false;
  }
}

bool Position::see_ge(Move m, Value threshold) const {
  if (m.kind() != NORMAL) return threshold <= 0;

  const Square from = m.from_sq(), to = m.to_sq();
  // First the balance if nothing recaptures, then the worst case in which the moved piece is lost
  // for nothing. With threshold 0, a victim worth 500 and a mover worth 100, swap is 500, then 100
  // - 500 = -400, so the answer is true at once. With the values exchanged it is 400 and the
  // recaptures must be played out.
  int swap = piece_value[board_[to]] - threshold;
  if (swap < 0) return false;
  swap = piece_value[board_[from]] - swap;
  if (swap <= 0) return true;

  Bitboard occupied = pieces() & ~(square_bb(from) | square_bb(to));
  Color stm = side_to_move_;
  Bitboard attackers = attackers_to(to, occupied);
  int res = 1;

  // The sides recapture in turn, least valuable piece first, and res holds the answer if the
  // exchange stops there. A king may capture only when the other side has no attacker left;
  // otherwise res is flipped back.
  while (true) {
    stm = opponent(stm);
    attackers &= occupied;
    Bitboard stm_attackers = attackers & pieces_by_color(stm);
    if (!stm_attackers) break;
    // Pinned pieces may not join in while any of the opponent's pinners is still on the board.
    if (state_->pinners[opponent(stm)] & occupied) {
      stm_attackers &= ~state_->blockers_for_king[stm];
      if (!stm_attackers) break;
    }
    res ^= 1;

    Bitboard bb;
    if ((bb = stm_attackers & by_type_[PAWN])) {
      // Stops when this side reaches its goal even if the capturing piece is lost. Comparing with
      // res settles ties: a balance exactly at the threshold counts for the side that made the
      // move.
      if ((swap = PAWN_VALUE - swap) < res) break;
      occupied ^= square_bb(lsb(bb));
      // Removing a pawn can uncover a slider behind it, but only on a diagonal.
      attackers |= bishop_attacks(to, occupied) & pieces_by_type(BISHOP, QUEEN);
    } else if ((bb = stm_attackers & by_type_[KNIGHT])) {
      if ((swap = KNIGHT_VALUE - swap) < res) break;
      // A knight never shares a line with the target square, so no slider can appear behind it.
      occupied ^= square_bb(lsb(bb));
    } else if ((bb = stm_attackers & by_type_[BISHOP])) {
      if ((swap = BISHOP_VALUE - swap) < res) break;
      occupied ^= square_bb(lsb(bb));
      attackers |= bishop_attacks(to, occupied) & pieces_by_type(BISHOP, QUEEN);
    } else if ((bb = stm_attackers & by_type_[ROOK])) {
      if ((swap = ROOK_VALUE - swap) < res) break;
      occupied ^= square_bb(lsb(bb));
      attackers |= rook_attacks(to, occupied) & pieces_by_type(ROOK, QUEEN);
    } else if ((bb = stm_attackers & by_type_[QUEEN])) {
      if ((swap = QUEEN_VALUE - swap) < res) break;
      occupied ^= square_bb(lsb(bb));
      const auto [bishop, rook] = line_attacks(to, occupied);
      attackers |= (bishop & pieces_by_type(BISHOP, QUEEN)) | (rook & pieces_by_type(ROOK, QUEEN));
    } else  // only the king is left
      return (attackers & ~pieces_by_color(stm)) ? res ^ 1 : res;
  }
  return bool(res);
}

bool Position::is_draw(int ply) const {
  // Checkmate takes precedence over the fifty-move rule, so a side in check must still have a
  // legal move.
  if (state_->rule50 > 99 && (!state_->checkers || !MoveList(*this).empty())) return true;
  // A distance of 4 counts at ply 5 but not at ply 3, where the earlier position lies before the
  // root. Negative values pass at any ply from zero up.
  return state_->repetition && state_->repetition < ply;
}

// Tells whether the side to move has a move back to an earlier position, without generating moves.
// After Nf6, Nf3, Ng8, Black's moves cancel and Nf3-g1 restores the position three plies back.
bool Position::upcoming_repetition(int ply) const {
  const StateInfo* st = state_;
  const int n = repetition_window(*st);
  if (n < 3) return false;

  const Key original = st->key;
  const StateInfo* s = st->previous;
  // x collects only the opponent's moves, two records at a time. It is zero when they cancel out,
  // and then the remaining key difference must be a single move of our own.
  Key x = original ^ s->key ^ side_key;
  for (int i = 3; i <= n; i += 2) {
    s = s->previous;
    x ^= s->key;
    s = s->previous;
    x ^= s->key ^ side_key;
    if (x != 0) continue;

    const Key diff = original ^ s->key;
    int j = cuckoo_h1(diff);
    // An entry sits in one of two slots, so both are probed before the difference is rejected.
    if (cuckoo_keys[j] != diff) {
      j = cuckoo_h2(diff);
      if (cuckoo_keys[j] != diff) continue;
    }
    const Move move = cuckoo_moves[j];
    const Square s1 = move.from_sq(), s2 = move.to_sq();
    // The squares between the two ends must be empty. Leaving out both ends makes the test
    // independent of the direction in which the move was stored. A position at or before the root
    // counts only if it had already been repeated.
    if (!((between_squares[s1][s2] ^ square_bb(s2)) & pieces()))
      if (i < ply || s->repetition) return true;
  }
  return false;
}

}  // namespace Tarnwick
