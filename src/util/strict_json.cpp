#include "util/strict_json.h"

#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

namespace vantaglide {
namespace {

using nlohmann::json;

class DuplicateCheck {
 public:
  explicit DuplicateCheck(std::string_view unchecked) : unchecked_(unchecked) {}

  // Returning false drops the value being built, so nothing below the limit is kept.
  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    if (too_deep_) return false;
    switch (event) {
      case json::parse_event_t::array_start:
        if (depth >= kMaxJsonDepth) too_deep_ = true;
        return !too_deep_;
      case json::parse_event_t::object_start:
        if (depth >= kMaxJsonDepth) {
          too_deep_ = true;
          return false;
        }
        frames_.push_back({frames_.empty() || unchecked_.empty() || top_key_ != unchecked_, {}});
        break;
      case json::parse_event_t::object_end:
        frames_.pop_back();
        break;
      case json::parse_event_t::key: {
        const auto& name = parsed.get_ref<const std::string&>();
        if (depth == 1) top_key_ = name;
        auto& frame = frames_.back();
        if (!frame.keys.insert(name).second) (frame.checked ? found_ : found_unchecked_) = true;
        break;
      }
      default:
        break;
    }
    return true;
  }
  bool found() const { return found_; }
  bool found_unchecked() const { return found_unchecked_; }
  bool too_deep() const { return too_deep_; }

 private:
  struct Frame {
    bool checked;
    std::set<std::string, std::less<>> keys;
  };
  std::string_view unchecked_;
  std::vector<Frame> frames_;
  std::string top_key_;
  bool found_ = false;
  bool found_unchecked_ = false;
  bool too_deep_ = false;
};

}  // namespace

std::expected<json, StrictJsonError> parse_strict_json(std::string_view text, std::size_t max_bytes,
                                                       std::string_view unchecked_member) {
  bool ignored = false;
  return parse_strict_json(text, max_bytes, unchecked_member, ignored);
}

std::expected<json, StrictJsonError> parse_strict_json(std::string_view text, std::size_t max_bytes,
                                                       std::string_view unchecked_member,
                                                       bool& unchecked_duplicate) {
  unchecked_duplicate = false;
  if (text.size() > max_bytes) {
    return std::unexpected(StrictJsonError{StrictJsonError::Kind::TooLarge});
  }
  DuplicateCheck duplicates(unchecked_member);
  json value;
  try {
    value = json::parse(text.begin(), text.end(),
                        [&duplicates](int depth, json::parse_event_t event, json& parsed) {
                          return duplicates(depth, event, parsed);
                        });
  } catch (const json::parse_error& e) {
    return std::unexpected(StrictJsonError{StrictJsonError::Kind::Syntax, e.byte});
  } catch (const json::exception&) {
    // A number beyond a double (1e400) is no parse error to nlohmann but an out_of_range.
    return std::unexpected(StrictJsonError{StrictJsonError::Kind::NumberOutOfRange});
  }
  if (duplicates.too_deep()) {
    return std::unexpected(StrictJsonError{StrictJsonError::Kind::TooDeep});
  }
  if (duplicates.found()) {
    return std::unexpected(StrictJsonError{StrictJsonError::Kind::DuplicateMember});
  }
  unchecked_duplicate = duplicates.found_unchecked();
  return value;
}

Result<json> parse_strict_object(std::string_view text, std::size_t max_bytes) {
  auto parsed = parse_strict_json(text, max_bytes);
  if (!parsed) {
    switch (parsed.error().kind) {
      case StrictJsonError::Kind::Syntax:
        return fail(fmt::format("not JSON (at byte {})", parsed.error().byte));
      case StrictJsonError::Kind::NumberOutOfRange:
        return fail("not JSON (a number out of range)");
      case StrictJsonError::Kind::DuplicateMember:
        return fail("a field is given twice");
      case StrictJsonError::Kind::TooLarge:
        return fail("too long");
      case StrictJsonError::Kind::TooDeep:
        return fail("nested too deeply");
    }
  }
  if (!parsed->is_object()) return fail("not a JSON object");
  return std::move(*parsed);
}

Result<std::string> string_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return fail(fmt::format("\"{}\" is missing", name));
  if (!it->is_string()) return fail(fmt::format("\"{}\" is not a string", name));
  return it->get<std::string>();
}

}  // namespace vantaglide
