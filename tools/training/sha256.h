// SHA-256 of a byte string, as lowercase hexadecimal: the same text that
// `sha256sum` prints, so a manifest's network hash can be checked by hand.
#pragma once

#include <string>
#include <string_view>

namespace Tarnwick::Training {

std::string sha256_hex(std::string_view bytes);

// Of a whole file; throws std::runtime_error when it cannot be read.
std::string sha256_hex_of_file(const std::string& path);

}  // namespace Tarnwick::Training
