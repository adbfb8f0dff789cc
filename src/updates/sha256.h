// SHA-256 of downloaded packages. libsodium where the program has it; the system's CNG
// (BCryptHash) on Windows.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace vantaglide::updates {

// The digest as 64 lower-case hexadecimal digits.
Result<std::string> sha256_hex(std::string_view bytes);

}  // namespace vantaglide::updates
