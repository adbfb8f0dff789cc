// VANTAGLIDE_LOG as set in the environment, and the escaping of logged values: an escaped
// message never holds a control character.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantaglide::log;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto filter = Filter::parse(text);
  (void)filter.level_for("vantaglide_host::rtc_sender");
  (void)filter.level_for(text);
  for (unsigned char c : escape_control_characters(text)) {
    if (c < 0x20 || c == 0x7f) __builtin_trap();
  }
  return 0;
}
