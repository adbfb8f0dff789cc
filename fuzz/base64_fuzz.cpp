// URL-safe base64 as in host.key and the server's nonces: only the one canonical spelling of
// some bytes decodes, so whatever decodes encodes back to the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bytes = vantaglide::base64::decode_url(text);
  if (bytes && vantaglide::base64::encode_url(*bytes) != text) __builtin_trap();
  return 0;
}
