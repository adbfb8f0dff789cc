// Small text helpers shared by the parsers: ASCII case folding, trimming, UTF-8 checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::text {

std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

// Trims ASCII white space (space, tab, CR, LF, VT, FF).
std::string_view trim_ascii(std::string_view s);

// Trims every Unicode white-space code point; `s` must be valid UTF-8.
std::string_view trim_unicode(std::string_view s);

// Splits at runs of Unicode white space; empty fields are never produced.
std::vector<std::string_view> split_unicode_whitespace(std::string_view s);

bool is_valid_utf8(std::string_view s);

// The code point of the UTF-8 sequence at `i`, which then moves past it; nothing (and `i`
// unchanged) when the bytes there are no valid sequence: overlong, a surrogate, beyond
// U+10FFFF, or cut short.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& i);

}  // namespace vantaglide::text
