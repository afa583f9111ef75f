/*
 * Turns text lines into handler calls through a map from command word to handler, filled during
 * construction. The loop passes each line to execute, which stores the whole line, splits off its
 * first word and hands the same stream to the handler, so reading continues at the arguments. The
 * stored line lets abort_command quote the failing command before it ends the process.
 */
#include "uci/uci_engine.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>

#include "platform/console.h"
#include "platform/fatal_exit.h"
#include "uci/diagnostics.h"

namespace Tarnwick {

namespace {

constexpr const char* HELP_TEXT =
    "\nVelmora is a chess engine for playing and analysing chess games and positions.\n"
    "It is free software, distributed under the GNU General Public License version 3.\n"
    "It is normally used through a graphical user interface (GUI) that speaks the\n"
    "Universal Chess Interface (UCI) protocol: add the program to the GUI as a UCI engine.\n"
    "Its documentation is the README.md file of its source code, which also says\n"
    "where to find the text of the licence.\n";

std::optional<std::string> program_path(const CommandLine& command_line) {
  if (command_line.count() >= 1) return command_line.arguments[0];
  return std::nullopt;
}

}  // namespace

// engine is declared before command_line and so is initialised first; its path must come from the
// parameter, not from the member.
UCIEngine::UCIEngine(const CommandLine& command_line_)
    : engine(program_path(command_line_)), command_line(command_line_) {
  engine.get_options().set_report_listener([](const std::optional<std::string>& text) {
    if (text) emit_info_lines(*text);
  });
  register_commands();
  init_search_update_listeners();
}

void UCIEngine::register_command(const std::string& word, CommandHandler handler) {
  commands[word] = std::move(handler);
}

// Handlers that capture this are valid only while the object stays at its address.
void UCIEngine::register_commands() {
  // Only asks the search to stop; the loop itself ends because execute returns "quit".
  register_command("quit", [this](std::istream&) { engine.request_stop(); });
  register_command("uci", [this](std::istream&) { print_uci_reply(); });
  register_command("isready", [](std::istream&) { sync_println("readyok"); });
  register_command("setoption", [this](std::istream& is) { handle_setoption(is); });
  register_command("compiler", [](std::istream&) { sync_println(build_report()); });
  for (const char* word : {"--help", "help", "--license", "license"})
    register_command(word, [](std::istream&) { sync_println(HELP_TEXT); });
  register_search_commands();
  register_network_commands();
  register_benchmark_commands();
  register_genfens_command();
  register_board_commands();
}

void UCIEngine::run_command_loop() {
  std::string argument_command;
  // Arguments "go", "depth", "5" become "go depth 5 "; the trailing space is harmless to word-wise
  // reading.
  for (int i = 1; i < command_line.count(); ++i) argument_command += command_line.arguments[i] + " ";

  const bool interactive = command_line.count() <= 1;
  std::string command = argument_command;
  std::string token;
  do {
    // End of input becomes "quit", so it takes the same path through the handler as a typed one.
    if (interactive && !std::getline(std::cin, command)) command = "quit";
    token = execute(command);
  } while (token != "quit" && interactive);
}

std::string UCIEngine::execute(const std::string& command) {
  current_command = command;
  std::istringstream is(command);
  std::string token;
  is >> std::skipws >> token;

  // Blank lines and words starting with '#' pass silently, unless a handler is registered for
  // them.
  if (auto it = commands.find(token); it != commands.end())
    it->second(is);
  else if (!token.empty() && token[0] != '#')
    sync_println("Unknown command: '" + command + "'. Type help for more information.");
  return token;
}

void UCIEngine::print_uci_reply() const {
  // Each listed option starts with a newline, so the extra one here leaves a blank line after the
  // name.
  sync_println("id name " + identity_string(true) + "\n" + engine.get_options().listing());
  sync_println("uciok");
}

void UCIEngine::handle_setoption(std::istream& is) {
  // Waiting comes first so that no option changes under a running search.
  engine.wait_until_idle();
  engine.get_options().apply_setoption(is);
}

void UCIEngine::abort_command(const std::string& reason) const {
  // The caller must not already hold this lock: std::mutex is not recursive.
  std::lock_guard<std::mutex> guard(console_lock());
  std::cout << "info string CRITICAL ERROR: Command `" << current_command
            << "` failed. Reason: " << reason << "\n"
            << std::endl;
  // Everything is flushed; end at once, without running static destructors
  // under search threads that may still be running. The lock stays held so
  // no other line follows.
  fatal_exit(1);
}

}  // namespace Tarnwick
