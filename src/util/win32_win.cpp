#include <fmt/format.h>

#include <algorithm>

#include "util/wide.h"
#include "util/win32.h"

namespace vantaglide::win32 {

namespace {

// A path-returning call into a buffer that grows until the text fits. The calls report a path
// cut short by filling the whole buffer (GetModuleFileNameW) or by the size they need
// (GetSystemDirectoryW, GetWindowsDirectoryW); both ask for more room here.
template <class Call>
std::wstring grown_text(Call call) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = call(text.data(), static_cast<DWORD>(text.size()));
    if (n == 0) return {};
    if (n < text.size()) {
      text.resize(n);
      return text;
    }
    text.resize(std::max<std::size_t>(text.size() * 2, n + 1));
  }
}

}  // namespace

std::string system_message(DWORD code, HMODULE module) {
  const DWORD source = module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS,
                     module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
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

std::wstring executable_path() {
  return grown_text([](wchar_t* b, DWORD n) { return GetModuleFileNameW(nullptr, b, n); });
}

std::wstring system_folder() {
  return grown_text([](wchar_t* b, DWORD n) { return GetSystemDirectoryW(b, n); });
}

std::wstring windows_folder() {
  return grown_text([](wchar_t* b, DWORD n) { return GetWindowsDirectoryW(b, n); });
}

std::wstring full_path(const std::wstring& path) {
  return grown_text(
      [&](wchar_t* b, DWORD n) { return GetFullPathNameW(path.c_str(), n, b, nullptr); });
}

Error last_error() { return error_from_code(GetLastError()); }

}  // namespace vantaglide::win32
