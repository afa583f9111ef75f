// The network commands of the front end: "eval" (the evaluation report of
// the current position) and "export_net" (writing the loaded network).
#include <iostream>
#include <mutex>

#include "nnue/evaluate.h"
#include "nnue/network.h"
#include "platform/console.h"
#include "platform/numa_replicated_system_wide.h"
#include "uci/uci_engine.h"

namespace Tarnwick {

void UCIEngine::register_network_commands() {
  register_command("eval", [this](std::istream&) {
    engine.verify_network();
    const std::string report = Eval::trace(engine.get_position(), engine.get_options()["UCI_Chess960"].as_string() == "true",
                                           *engine.get_networks());
    std::lock_guard<std::mutex> lock(console_lock());
    std::cout << report << std::flush;
  });
  register_command("export_net", [this](std::istream& is) {
    std::optional<std::string> file;
    if (std::string word; is >> word) file = word;
    engine.save_network(file);
  });
}

}  // namespace Tarnwick
