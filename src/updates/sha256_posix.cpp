#include <sodium.h>

#include <array>

#include "updates/sha256.h"

namespace vantaglide::updates {

Result<std::string> sha256_hex(std::string_view bytes) {
  if (sodium_init() < 0) return fail("libsodium could not start");
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();  // the terminator sodium_bin2hex writes
  return hex;
}

}  // namespace vantaglide::updates
