// The UCI front end: reads command lines (from standard input, or once from
// the program arguments) and dispatches each to its handler.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "core/types.h"
#include "search/limits.h"
#include "uci/engine.h"

namespace Tarnwick {

// The program arguments as UTF-8 strings; index 0 is the program path.
struct CommandLine {
  CommandLine(int argc, char** argv) : arguments(argv, argv + argc) {}
  explicit CommandLine(std::vector<std::string> args) : arguments(std::move(args)) {}

  int count() const { return int(arguments.size()); }
  std::vector<std::string> arguments;
};

// Perft recurses once per ply: deeper requests are cut to this depth, far
// beyond any count that finishes, so that the stack cannot run out.
constexpr int MAX_PERFT_DEPTH = 64;
// Bounds of the "go" times (ms) and mate distance, far beyond any real game.
constexpr std::int64_t MAX_GO_MILLISECONDS = std::int64_t(1) << 40;
constexpr int MAX_GO_MATE = 1 << 20;

class UCIEngine {
 public:
  // A handler receives the rest of the command line after the command word.
  using CommandHandler = std::function<void(std::istream& args)>;

  explicit UCIEngine(const CommandLine& command_line);

  // Runs until "quit" or end of input; with arguments, runs them once.
  void run_command_loop();
  // Runs one command line as the loop does; returns its command word (empty
  // for a blank line). For drivers that feed lines in process (the fuzzers).
  std::string execute(const std::string& command);
  // Blocks until no search runs, stopping one that would only end on "stop".
  void wait_until_idle() { engine.wait_until_idle(); }

  // Makes `word` (matched exactly, case-sensitively) a command. Registering a
  // word again replaces its handler. Subsystems add their commands in
  // register_commands() and define their handler in their own source file.
  void register_command(const std::string& word, CommandHandler handler);

  // The fatal path of a command that cannot be carried out: prints the
  // critical-error block with the current command and `reason`, exit status 1.
  [[noreturn]] void abort_command(const std::string& reason) const;

  // "setoption": waits for a running search to finish, then applies it.
  void handle_setoption(std::istream& is);

  // "go": the processor and thread lines, then a search or a perft run.
  void handle_go(std::istream& is);
  // Parses the arguments of "go"; an unreadable value is a critical error.
  Search::LimitsType read_go_limits(std::istream& is);
  static void read_search_moves(std::istream& is, std::vector<std::string>& moves);
  std::uint64_t run_perft_command(const Search::LimitsType& limits);
  // Installs the listeners that print the search's reports.
  void init_search_update_listeners();
  // "position startpos|fen <fen> [moves ...]". A rejected FEN or an illegal
  // move ends the process through abort_command; anything else than
  // "startpos" or "fen" leaves the position unchanged.
  void handle_position(std::istream& is);
  // The legal move whose UCI text equals `text` lower-cased, or MOVE_NONE.
  static Move find_legal_move(const Position& pos, const std::string& text);

  // "bench": searches a fixed list of positions and reports the node total.
  void bench(std::istream& args);
  // "speedtest": time-budgeted silent searches over recorded games.
  void benchmark(std::istream& args);
  // "genfens N seed S book <None|FILE>": balanced opening positions for data
  // generation elsewhere, one "info string genfens <FEN>" line each.
  void generate_fens(std::istream& args);


 private:
  void register_commands();
  void register_search_commands();
  void register_network_commands();  // network_commands.cpp
  void register_benchmark_commands();  // benchmark_commands.cpp
  void register_genfens_command();     // genfens_command.cpp
  // Runs the handler registered for `word`, if any.
  void run_registered(const std::string& word, std::istream& args);
  // "position", "d" and "flip" (board_commands.cpp).
  void register_board_commands();
  void print_uci_reply() const;

  Engine engine;
  CommandLine command_line;
  std::string current_command;
  std::map<std::string, CommandHandler> commands;
};

}  // namespace Tarnwick
