#include "display/monitor_choice.h"

#include <charconv>

#include "util/text.h"

namespace vantaglide::display {

MonitorChoice parse_monitor_choice(std::string_view text) {
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  if (!digits.empty() && digits.front() >= '0' && digits.front() <= '9') {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc{} && end == digits.data() + digits.size()) return MonitorIndex{n};
  }
  if (text::iequals_ascii(text, "auto")) return MonitorAuto{};
  return MonitorName{std::string(text)};
}

ConfiguredDisplay configured_display(bool extend_mode, bool driver_present) {
  return extend_mode && driver_present ? ConfiguredDisplay::VirtualDisplay
                                       : ConfiguredDisplay::Primary;
}

}  // namespace vantaglide::display
