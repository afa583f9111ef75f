// The PGN converter: the input is read as a PGN file, game by game. Reading
// and converting must succeed or throw PgnError; a converted game must
// replay as training data (its moves are legal from its start position) and
// encode as a data block.
#include <sstream>
#include <string>

#include "core/bitboard.h"
#include "core/position.h"
#include "fuzz_support.h"
#include "training/game_records.h"
#include "training/pgn_conversion.h"
#include "training/pgn_reader.h"

using namespace Tarnwick;
using namespace Tarnwick::Training;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  init_bitboards();
  Position::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  PgnReader reader(in);
  for (int games = 0; games < 64; ++games) {
    std::optional<PgnGame> game;
    try {
      game = reader.next();
    } catch (const PgnError& e) {
      FUZZ_CHECK(e.what()[0] != '\0');
      return 0;
    }
    if (!game) return 0;
    for (const PgnMove& m : game->moves) (void)read_comment_score(m.comment);
    GameRecord record;
    try {
      record = pgn_to_record(*game);
    } catch (const PgnError& e) {
      FUZZ_CHECK(e.what()[0] != '\0');
      continue;
    }
    FUZZ_CHECK(record.entries.size() == game->moves.size());
    FUZZ_CHECK(record.result >= -1 && record.result <= 1);
    std::size_t visited = 0;
    replay_game(record, [&](const TrainingPosition& p) {
      FUZZ_CHECK(p.score != SCORE_SKIP);
      ++visited;
    });
    FUZZ_CHECK(visited <= record.entries.size());
    try {
      (void)encode_game(record);
    } catch (const TrainingDataError&) {
      // A game of more than 65535 moves, or a FEN longer than 255 bytes.
    }
  }
  return 0;
}
