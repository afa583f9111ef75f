// The training-data reader: the input is written to a file and read game by
// game. Reading must end cleanly, at a cut-off last game, or with a
// TrainingDataError; every game read must replay (or be refused with that
// error) and encode back to a block of the size it was read from.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/bitboard.h"
#include "core/position.h"
#include "fuzz_support.h"
#include "training/game_records.h"

using namespace Tarnwick;
using namespace Tarnwick::Training;

namespace {
std::string path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  init_bitboards();
  Position::init();
  char name[] = "/tmp/velmora-training-fuzz-XXXXXX";
  const int fd = mkstemp(name);
  FUZZ_CHECK(fd >= 0);
  close(fd);
  path = name;
  std::atexit([] { std::remove(path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  try {
    GameReader reader(path);
    GameRecord game;
    std::uint64_t end = FILE_HEADER_SIZE;
    while (reader.next(game)) {
      const std::uint64_t block = 1 + game.start_fen.size() + 4 + 4 * game.entries.size();
      FUZZ_CHECK(reader.valid_length() == end + block);
      end = reader.valid_length();
      FUZZ_CHECK(encode_game(game).size() == block);
      std::uint64_t visited = 0;
      try {
        replay_game(game, [&](const TrainingPosition& p) {
          FUZZ_CHECK(p.score != SCORE_SKIP);
          FUZZ_CHECK(p.result >= -1 && p.result <= 1);
          FUZZ_CHECK(p.pos.is_legal_move(p.move));
          ++visited;
        });
      } catch (const TrainingDataError&) {
      }
      FUZZ_CHECK(visited <= game.entries.size());
    }
    FUZZ_CHECK(reader.truncated() == (reader.valid_length() != size));
  } catch (const TrainingDataError&) {
  }
  return 0;
}
