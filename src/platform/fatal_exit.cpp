#include "platform/fatal_exit.h"

#include <atomic>
#include <cstdlib>

#include "platform/shared_memory.h"

namespace Tarnwick {

namespace {
std::atomic<FatalExitHandler> handler{nullptr};
}

void set_fatal_exit_handler(FatalExitHandler h) { handler.store(h); }

void fatal_exit(int status) {
  if (FatalExitHandler h = handler.load()) h(status);
  // A handler that returned changes nothing: the process still ends here.
  remove_unused_shared_sections();
  std::_Exit(status);
}

}  // namespace Tarnwick
