// The end of the process after a fatal error whose report is already written
// (a command that cannot be carried out, a damaged tablebase file).
#pragma once

namespace Tarnwick {

// Called instead of leaving the process; it must not return (it may throw or
// jump away). In-process drivers that must outlive the error, such as the
// fuzzing harnesses, install one; the engine never does.
using FatalExitHandler = void (*)(int status);
void set_fatal_exit_handler(FatalExitHandler handler);

// Removes the shared-memory sections no other process uses, then ends the
// process with `status` at once: search threads may still be running, so no
// static destructor runs underneath them. With a handler installed, hands
// over to it instead.
[[noreturn]] void fatal_exit(int status);

}  // namespace Tarnwick
