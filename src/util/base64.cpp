#include "util/base64.h"

#include <sodium.h>

#include <algorithm>

namespace vantaglide::base64 {
namespace {

bool in_url_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::string encode_url(std::span<const std::uint8_t> bytes) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // the encoder writes a terminating NUL
  return out;
}

Result<std::vector<std::uint8_t>> decode_url(std::string_view text) {
  // libsodium 1.0.18 reads bytes 0x80-0xFF as '_', so "\xc3\xa9" would decode like "__".
  if (!std::ranges::all_of(text, in_url_alphabet)) {
    return fail("invalid URL-safe base64 without padding", ErrorKind::InvalidData);
  }
  std::vector<std::uint8_t> out(text.size() * 3 / 4 + 1);
  std::size_t len = 0;
  // libsodium is strict only without an end pointer: with one it stops quietly at the
  // first foreign character and reports success.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    return fail("invalid URL-safe base64 without padding", ErrorKind::InvalidData);
  }
  out.resize(len);
  return out;
}

}  // namespace vantaglide::base64
