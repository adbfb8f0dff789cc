// A mode given on the command line ("1920x1200@60"): what parses prints back the same way.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "display/mode_setting.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantaglide::display;
  auto spec = parse_mode_spec(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!spec) return 0;
  auto again = parse_mode_spec(to_string(*spec));
  if (!again || *again != *spec) __builtin_trap();
  return 0;
}
