// Program entry: banner, global tables, then the command loop.
#include <iostream>

#include "core/bitboard.h"
#include "core/position.h"
#include "uci/diagnostics.h"
#include "uci/uci_engine.h"

using namespace Tarnwick;

int main(int argc, char* argv[]) {
  std::cout << identity_string(false) << std::endl;

  init_bitboards();
  Position::init();

  // Linux hands the arguments over as UTF-8 already.
  CommandLine command_line(argc, argv);

  UCIEngine uci(command_line);
  uci.run_command_loop();
  return 0;
}
