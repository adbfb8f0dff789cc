// Strict JSON: any text is refused or read within the size and depth limits, and a value that
// is read can be copied and printed (both recurse once per level).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = vantaglide::parse_strict_json(text, 64 * 1024, "payload");
  if (value) {
    nlohmann::json copy = *value;
    (void)copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (copy != *value) __builtin_trap();
  }
  return 0;
}
