#include "util/utf16.h"

#include <cstdint>

#include "util/text.h"

namespace vantaglide::utf16 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void append_utf8(std::string& out, char32_t cp) {
  auto put = [&](std::uint32_t byte) { out.push_back(static_cast<char>(byte)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

// Converts, calling `on_unpaired` for each unpaired surrogate; it returns false to give up.
template <class OnUnpaired>
bool convert(std::u16string_view text, std::string& out, OnUnpaired on_unpaired) {
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      append_utf8(out, 0x10000 + ((char32_t{c} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
      ++i;
    } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
      if (!on_unpaired()) return false;
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, c);
    }
  }
  return true;
}

}  // namespace

std::string to_utf8_lossy(std::u16string_view text) {
  std::string out;
  convert(text, out, [] { return true; });
  return out;
}

std::optional<std::string> to_utf8(std::u16string_view text) {
  std::string out;
  if (!convert(text, out, [] { return false; })) return std::nullopt;
  return out;
}

std::u16string from_utf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Each byte that starts no valid sequence stands for one U+FFFD.
    auto decoded = text::decode_utf8(text, i);
    if (!decoded) ++i;
    const char32_t cp = decoded.value_or(kReplacement);
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace vantaglide::utf16
