// Program entry; the command loop is built up in src/uci.
#include "core/bitboard.h"

int main() {
  Tarnwick::init_bitboards();
  return 0;
}
