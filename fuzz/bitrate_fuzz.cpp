// --bitrate as typed: any text gives a rate within 1 and 2^32-1 kbit/s, or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto kbps =
      vantaglide::app::parse_bitrate(std::string_view(reinterpret_cast<const char*>(data), size));
  if (kbps && *kbps == 0) __builtin_trap();
  return 0;
}
