// Process-wide serialisation of console output: every reply line is built
// completely, then written, newline-terminated and flushed under console_lock.
#pragma once

#include <iostream>
#include <mutex>
#include <string_view>

namespace Tarnwick {

std::mutex& console_lock();

// Writes one block to standard output under the lock, adds a newline, flushes.
void sync_println(std::string_view text);

// Writes "info string " + piece for every line of `text` that is not blank,
// all under one hold of the lock.
void emit_info_lines(std::string_view text);

}  // namespace Tarnwick
