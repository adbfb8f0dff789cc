// Windows' UTF-16 text (wchar_t) to and from our UTF-8, for the *_win.cpp files only: wchar_t
// is 16 bits on Windows and 32 elsewhere, so this header is included by Windows code alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/utf16.h"

namespace vantaglide::wide {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows code only");

inline std::u16string_view as_utf16(std::wstring_view text) {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

// A fixed-size system array of UTF-16 read up to its first NUL (or its end).
template <std::size_t N>
std::wstring_view until_nul(const wchar_t (&array)[N]) {
  std::size_t n = 0;
  while (n < N && array[n] != L'\0') ++n;
  return {array, n};
}

inline std::string to_utf8_lossy(std::wstring_view text) {
  return utf16::to_utf8_lossy(as_utf16(text));
}

inline std::optional<std::string> to_utf8(std::wstring_view text) {
  return utf16::to_utf8(as_utf16(text));
}

inline std::wstring from_utf8(std::string_view text) {
  const auto u16 = utf16::from_utf8(text);
  return std::wstring(u16.begin(), u16.end());
}

}  // namespace vantaglide::wide
