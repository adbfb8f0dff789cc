// Parsing JSON text where an object that names a member twice is an error. nlohmann keeps the
// last of two equal members without a word, so the check runs while parsing.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/error.h"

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
// As above; a member given twice inside `unchecked_member` is no error but sets
// `unchecked_duplicate`, so its owner can refuse that part alone.
std::expected<nlohmann::json, StrictJsonError> parse_strict_json(std::string_view text,
                                                                 std::size_t max_bytes,
                                                                 std::string_view unchecked_member,
                                                                 bool& unchecked_duplicate);

// A document that must be one JSON object, read as above, with the failure as a sentence:
// "not JSON (at byte 12)", "not JSON (a number out of range)", "a field is given twice",
// "too long", "nested too deeply" or "not a JSON object".
Result<nlohmann::json> parse_strict_object(std::string_view text, std::size_t max_bytes);

// A member that must be present and a string: "\"url\" is missing" or "\"url\" is not a
// string" otherwise.
Result<std::string> string_member(const nlohmann::json& object, const char* name);

}  // namespace vantaglide
