// Identification of this build, the build report, the debug log that copies
// console traffic into a file (the developer's debug statistics are in
// platform/debug_stats.h).
#pragma once

#include <cstdint>
#include <string>

namespace Tarnwick {

// "Velmora 5 dev-20261109-96646d8c"
std::string version_string();

// With uci false: the start-up banner ("... by <authors>"); with uci true:
// the text that follows "id name " (contains the "id author " line).
std::string identity_string(bool uci);

// The "compiler" report: five labelled lines (the last names the vector
// kernels the evaluation runs), each preceded by a line break, and a final
// line break.
std::string build_report();

// Opens, replaces or (with an empty path) closes the debug log. A file that
// cannot be opened ends the process with status 1.
void open_debug_log(const std::string& path);

}  // namespace Tarnwick
