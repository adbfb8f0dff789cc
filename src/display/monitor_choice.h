// Which monitor the user asked for with --monitor.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace vantaglide::display {

struct MonitorIndex {
  std::uint64_t value;  // 1-based
  bool operator==(const MonitorIndex&) const = default;
};
struct MonitorName {
  std::string value;  // matched against device, friendly and adapter names
  bool operator==(const MonitorName&) const = default;
};
struct MonitorAuto {
  bool operator==(const MonitorAuto&) const = default;
};
// No --monitor: the virtual display in extend mode with the driver present, else the primary.
struct MonitorConfigured {
  bool operator==(const MonitorConfigured&) const = default;
};

using MonitorChoice = std::variant<MonitorIndex, MonitorName, MonitorAuto, MonitorConfigured>;

// What MonitorConfigured stands for at the moment of a selection.
enum class ConfiguredDisplay {
  Primary,         // the primary monitor
  VirtualDisplay,  // the VantaGlide virtual display: extend mode with the driver present
};

// What MonitorConfigured stands for now; asked at each selection.
using ConfiguredDisplaySource = std::function<ConfiguredDisplay()>;

// A source for streams that never use the virtual display.
inline ConfiguredDisplay always_primary() { return ConfiguredDisplay::Primary; }

// The virtual display when the user chose extend and the driver is there to provide it.
ConfiguredDisplay configured_display(bool extend_mode, bool driver_present);

// A decimal number (one leading "+" allowed) that fits 64 bits is an index, "auto" in any
// case is automatic choice, anything else is a name. Never gives MonitorConfigured.
MonitorChoice parse_monitor_choice(std::string_view text);

}  // namespace vantaglide::display
