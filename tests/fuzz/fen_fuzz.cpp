// Position set-up from FEN and a move list. Input: one byte (odd: Chess960),
// then a FEN line, then moves in UCI notation separated by white space.
//
// Checked for every position reached: FEN -> position -> FEN is a fixed point
// with the same keys; the legal move list agrees with is_legal_move for every
// listed move, its neighbours in the 16-bit encoding and words taken from the
// input; each move's gives_check matches the position after it, its
// incremental keys match a fresh set-up of the resulting FEN, and undo_move
// restores the position; flipping the colours twice gives the position back.
#include <algorithm>
#include <cctype>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/bitboard.h"
#include "core/movegen.h"
#include "core/position.h"
#include "fuzz_support.h"
#include "search/search_info.h"

using namespace Tarnwick;

namespace {

struct SetUp {
  Position pos;
  StateInfo st;
};

void check_keys_equal(const Position& a, const Position& b) {
  FUZZ_CHECK(a.key() == b.key());
  FUZZ_CHECK(a.material_key() == b.material_key());
  FUZZ_CHECK(a.pawn_key() == b.pawn_key());
  FUZZ_CHECK(a.minor_piece_key() == b.minor_piece_key());
  FUZZ_CHECK(a.non_pawn_key(WHITE) == b.non_pawn_key(WHITE));
  FUZZ_CHECK(a.non_pawn_key(BLACK) == b.non_pawn_key(BLACK));
  FUZZ_CHECK(a.checkers() == b.checkers());
}

// The position as a fresh set-up of its own FEN must be the same position.
void check_round_trip(const Position& pos) {
  const std::string fen = pos.fen();
  SetUp again;
  const auto error = again.pos.set_from_fen(fen, pos.is_chess960(), again.st);
  if (error) std::fprintf(stderr, "own FEN refused: %s (%s)\n", fen.c_str(), error->what());
  FUZZ_CHECK(!error);
  FUZZ_CHECK(again.pos.fen() == fen);
  check_keys_equal(pos, again.pos);
}

void check_moves(Position& pos, const std::vector<std::uint16_t>& words) {
  const MoveList legal(pos);
  FUZZ_CHECK(int(legal.size()) == count_legal(pos));
  const std::string before = pos.fen();
  const Key key_before = pos.key();

  for (Move m : legal) {
    FUZZ_CHECK(pos.is_legal_move(m));
    (void)pos.see_ge(m, 0);
    (void)pos.is_tactical(m);
    const bool check = pos.gives_check(m);
    StateInfo st;
    pos.do_move(m, st);
    FUZZ_CHECK(bool(pos.checkers()) == check);
    check_round_trip(pos);
    pos.undo_move(m);
    FUZZ_CHECK(pos.key() == key_before);
    FUZZ_CHECK(pos.fen() == before);
    // The same squares with every other move kind and promotion piece.
    for (std::uint16_t flags = 0; flags < 16; ++flags) {
      const Move other(std::uint16_t((m.raw() & 0x0FFF) | (flags << 12)));
      FUZZ_CHECK(pos.is_legal_move(other) == legal.contains(other));
    }
  }
  for (std::uint16_t w : words) FUZZ_CHECK(pos.is_legal_move(Move(w)) == legal.contains(Move(w)));
  (void)pos.is_draw(0);
  (void)pos.upcoming_repetition(0);
}

void check_flip(const Position& pos) {
  SetUp copy;
  FUZZ_CHECK(!copy.pos.set_from_fen(pos.fen(), pos.is_chess960(), copy.st));
  if (copy.pos.flip()) return;  // a mirrored FEN may be refused, e.g. its counters
  check_round_trip(copy.pos);
  FUZZ_CHECK(!copy.pos.flip());
  FUZZ_CHECK(copy.pos.fen() == pos.fen());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  init_bitboards();
  Position::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool chess960 = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t eol = text.find('\n');
  const std::string fen = text.substr(0, eol);

  // 16-bit words to test against the move list: pairs of input bytes.
  std::vector<std::uint16_t> words;
  for (std::size_t i = 1; i + 1 < size && words.size() < 64; i += 2)
    words.push_back(std::uint16_t(data[i] | (data[i + 1] << 8)));

  auto states = std::make_unique<std::deque<StateInfo>>(1);
  Position pos;
  if (auto error = pos.set_from_fen(fen, chess960, states->back())) {
    FUZZ_CHECK(error->what()[0] != '\0');
    return 0;
  }
  check_round_trip(pos);
  check_flip(pos);
  check_moves(pos, words);

  std::istringstream moves(eol == std::string::npos ? std::string() : text.substr(eol + 1));
  int played = 0;
  for (std::string token; moves >> token && played < 64; ++played) {
    std::transform(token.begin(), token.end(), token.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    Move found = MOVE_NONE;
    for (Move m : MoveList(pos))
      if (format_move(m, chess960) == token) found = m;
    if (found == MOVE_NONE) break;
    states->emplace_back();
    pos.do_move(found, states->back());
    check_round_trip(pos);
    check_moves(pos, words);
  }
  if (played) check_flip(pos);
  return 0;
}
