// The full path of the running executable.
#pragma once

#include <string>

namespace Tarnwick {

// Empty when the system cannot tell.
std::string executable_path();

}  // namespace Tarnwick
