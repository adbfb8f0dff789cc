// SHA-256 through CNG's one-call hash on the built-in algorithm handle (Windows 10).
#include <windows.h>
// clang-format off: needs windows.h first.
#include <bcrypt.h>
// clang-format on

#include <array>
#include <limits>

#include "updates/sha256.h"
#include "util/win32.h"

namespace vantaglide::updates {
namespace {

// BCRYPT_SHA256_ALG_HANDLE, which mingw-w64's bcrypt.h does not define.
const BCRYPT_ALG_HANDLE kSha256Algorithm = reinterpret_cast<BCRYPT_ALG_HANDLE>(0x41);

}  // namespace

Result<std::string> sha256_hex(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<ULONG>::max()) return fail("too much data to hash");
  std::array<UCHAR, 32> digest{};
  const NTSTATUS status = BCryptHash(
      kSha256Algorithm, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
      static_cast<ULONG>(bytes.size()), digest.data(), digest.size());
  if (status < 0) {
    return fail(fmt::format("BCryptHash failed (status {:#010x})", static_cast<ULONG>(status)));
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (UCHAR b : digest) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xF];
  }
  return hex;
}

}  // namespace vantaglide::updates
