// A table file cut short while it is mapped (rewritten in place by a
// download, say) turns the next read past its new end into SIGBUS, which
// would end the process without a word. The guard knows the mapped ranges
// and turns such a fault into the damaged-table exit: a message naming the
// file on standard error and status 1. Faults anywhere else keep the
// handling they had before.
#pragma once

#include <cstdint>
#include <string>

namespace Tarnwick::Tablebases {

// Watches [data, data + size) for faults; the first call installs the handler.
void guard_mapping(const void* data, std::uint64_t size, const std::string& path);
// Stops watching the range that starts at data, before it is unmapped.
void unguard_mapping(const void* data);

}  // namespace Tarnwick::Tablebases
