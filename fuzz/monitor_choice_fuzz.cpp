// --monitor as typed: every text is some choice.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "display/monitor_choice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vantaglide::display::parse_monitor_choice(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
