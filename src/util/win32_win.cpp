#include <fmt/format.h>

#include "util/wide.h"
#include "util/win32.h"

namespace vantaglide::win32 {

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view text(buffer, buffer ? length : 0);
  // The system's messages end with a line break (and sometimes a blank).
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  std::string message = wide::to_utf8_lossy(text);
  if (buffer) LocalFree(buffer);
  return message;
}

std::string error_message(DWORD code) {
  const std::string text = system_message(code);
  return text.empty() ? fmt::format("error {}", code) : fmt::format("{} (error {})", text, code);
}

Error last_error() { return error_from_code(GetLastError()); }

}  // namespace vantaglide::win32
