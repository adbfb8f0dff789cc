// URL-safe base64 without padding (RFC 4648 section 5), decoded strictly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vantaglide::base64 {

std::string encode_url(std::span<const std::uint8_t> bytes);

// Padding, characters outside the URL-safe alphabet, a lone last character and non-zero
// trailing bits are all errors (ErrorKind::InvalidData).
Result<std::vector<std::uint8_t>> decode_url(std::string_view text);

}  // namespace vantaglide::base64
