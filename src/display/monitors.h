// The monitors attached to the desktop, and which of them a user's choice designates. Nothing
// is cached: every selection enumerates afresh, so it follows the current display layout.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "display/display_api.h"
#include "display/monitor_choice.h"
#include "util/error.h"

namespace vantaglide::display {

struct Monitor {
  std::string device_name;    // GDI name of the display source, such as \\.\DISPLAY1
  std::string friendly_name;  // from the display configuration; empty when none is known
  std::string adapter_name;   // the display adapter's description
  std::uint32_t index = 0;    // 1-based position in the enumerated list
  std::int32_t x = 0;         // desktop position of the top-left corner, pixels
  std::int32_t y = 0;
  std::uint32_t width = 0;  // current resolution, pixels
  std::uint32_t height = 0;
  std::uint32_t refresh_hz = 0;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

// The monitors attached to the desktop, in enumeration order. Never fails: an unreadable
// display configuration only leaves friendly names empty, and devices whose current mode
// cannot be read are left out. Blocking; call it from a blocking worker, not the event loop.
std::vector<Monitor> list_monitors(DisplayApi& api);

// True when the ASCII-lowercased text names a virtual display ("vantaglide", "vdd", "virtual",
// "idd", "usbmmidd", "spacedesk").
bool looks_virtual(std::string_view name);

// The monitor the choice designates, the first hit in index order; otherwise the error for
// the user. `configured` says what MonitorConfigured stands for.
Result<Monitor> select_monitor(std::span<const Monitor> monitors, const MonitorChoice& choice,
                               ConfiguredDisplay configured);

// The log message naming the monitor a stream captures:
// capturing monitor 1 \\.\DISPLAY1 "DELL U2720Q" (3840x2160)
std::string capturing_monitor_message(const Monitor& monitor);

}  // namespace vantaglide::display
