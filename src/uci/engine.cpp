#include "uci/engine.h"

#include <unistd.h>

#include <climits>

#include "syzygy/tbprobe.h"
#include "uci/diagnostics.h"

namespace Tarnwick {

namespace {

// The running executable's directory: the kernel's record of the binary when
// it is available, otherwise the path the program was started with.
std::filesystem::path find_executable_directory(const std::string& program_path) {
  std::filesystem::path path = program_path;
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length > 0) path = std::string(buffer, std::size_t(length));
  std::filesystem::path dir = path.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

}  // namespace

Engine::Engine(std::optional<std::string> program_path) {
  if (program_path) exe_dir = find_executable_directory(*program_path);
  create_options();
}

Engine::~Engine() { wait_until_idle(); }

// The option table in its listing order. Options whose action belongs to a
// subsystem that attaches it later are created without one.
void Engine::create_options() {
  options.add("Debug Log File", Option("", [](const Option& o) -> std::optional<std::string> {
                open_debug_log(o.as_string());
                return std::nullopt;
              }));
  options.add("NumaPolicy", Option("auto"));
  options.add("Threads", Option(1, 1, max_threads()));
  options.add("Hash", Option(16, 1, 33554432));
  options.add("Clear Hash", Option(Option::OnChange()));
  options.add("Ponder", Option(false));
  options.add("MultiPV", Option(1, 1, 256));
  options.add("Skill Level", Option(20, 0, 20));
  options.add("Move Overhead", Option(10, 0, 5000));
  options.add("nodestime", Option(0, 0, 10000));
  options.add("UCI_Chess960", Option(false));
  options.add("UCI_LimitStrength", Option(false));
  options.add("UCI_Elo", Option(1320, 1320, 3190));
  options.add("UCI_ShowWDL", Option(false));
  options.add("SyzygyPath", Option("", [](const Option& o) -> std::optional<std::string> {
                Tablebases::init_tablebases(o.as_string());
                return std::nullopt;
              }));
  options.add("SyzygyProbeDepth", Option(1, 1, 100));
  options.add("Syzygy50MoveRule", Option(true));
  options.add("SyzygyProbeLimit", Option(7, 0, 7));
  options.add("EvalFile", Option("nn-d1ee674a62ca.nnue"));
}

// Until the thread pool exists no search can run, so there is nothing to
// stop, release from pondering or wait for.
void Engine::request_stop() {}
void Engine::clear_ponder() {}
void Engine::wait_until_idle() {}

}  // namespace Tarnwick
