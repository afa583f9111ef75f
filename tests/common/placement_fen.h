// The piece-placement field of a FEN from a board of FEN letters, for tests
// that put pieces on squares at random and let the engine's FEN reader judge
// the result.
#pragma once

#include <string>

namespace velmora_test {

// board[8 * rank + file] is a FEN piece letter or `empty`; rank 8 comes first.
inline std::string placement_fen(const char* board, char empty = '.') {
  std::string fen;
  for (int rank = 7; rank >= 0; --rank) {
    int empty_run = 0;
    for (int file = 0; file < 8; ++file) {
      const char c = board[8 * rank + file];
      if (c == empty) {
        ++empty_run;
        continue;
      }
      if (empty_run) fen += char('0' + empty_run);
      empty_run = 0;
      fen += c;
    }
    if (empty_run) fen += char('0' + empty_run);
    if (rank) fen += '/';
  }
  return fen;
}

}  // namespace velmora_test
