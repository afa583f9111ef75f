// The engine facade: the one object that owns everything a playing engine
// needs and offers the command loop a small set of operations.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "uci/options.h"

namespace Tarnwick {

class Engine {
 public:
  explicit Engine(std::optional<std::string> program_path = std::nullopt);
  ~Engine();

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // "stop" and "quit": ask a running search to end; returns at once.
  void request_stop();
  // "ponderhit": the pondering search continues as a normal one.
  void clear_ponder();
  // Blocks until no search is running.
  void wait_until_idle();

  OptionsMap& get_options() { return options; }
  const OptionsMap& get_options() const { return options; }

  // Directory of the running executable; root of relative network names.
  const std::filesystem::path& executable_directory() const { return exe_dir; }

 private:
  void create_options();

  std::filesystem::path exe_dir;
  OptionsMap options;
};

}  // namespace Tarnwick
