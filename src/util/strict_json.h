// Parsing JSON text where an object that names a member twice is an error. nlohmann keeps the
// last of two equal members without a word, so the check runs while parsing.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

namespace vantaglide {

struct StrictJsonError {
  enum class Kind { Syntax, NumberOutOfRange, DuplicateMember, TooLarge, TooDeep };
  Kind kind;
  std::size_t byte = 0;  // where a syntax error was found
};

// Text from outside is refused before parsing when it is longer than `max_bytes`, and while
// parsing when arrays and objects nest deeper than kMaxJsonDepth: copying, printing and
// comparing a JSON value recurse once per level, so a deep value would overflow the stack.
// No message of ours nests deeper than a few levels.
inline constexpr int kMaxJsonDepth = 32;

// Anything but white space after the value is a syntax error, and so is text that is not
// UTF-8. The value of the top-level member named `unchecked_member` (if any) is not checked
// for duplicates: it belongs to someone else and is carried as it came. Error texts never
// quote the input, which may hold secrets.
std::expected<nlohmann::json, StrictJsonError> parse_strict_json(
    std::string_view text, std::size_t max_bytes, std::string_view unchecked_member = {});

}  // namespace vantaglide
