#include "display/subcommands.h"

#include <fmt/format.h>

#include <optional>

#include "display/mode_setting.h"

namespace vantaglide::display {

std::string monitor_line(const Monitor& m) {
  std::string line =
      fmt::format("{}: {}  \"{}\"  [{}]  {}x{}@{}Hz at ({},{})", m.index, m.device_name,
                  m.friendly_name, m.adapter_name, m.width, m.height, m.refresh_hz, m.x, m.y);
  if (m.primary) line += "  primary";
  if (looks_virtual(m.friendly_name) || looks_virtual(m.adapter_name)) line += "  virtual?";
  line += '\n';
  return line;
}

Result<void> run_list(DisplayApi& api, std::ostream& out) {
  const auto monitors = list_monitors(api);
  if (monitors.empty()) return fail("no monitors found");
  for (const auto& m : monitors) out << monitor_line(m);
  out.flush();
  return {};
}

Result<void> run_set_mode(std::span<const std::string> args, const MonitorChoice& choice,
                          DisplayApi& api, std::ostream& out) {
  std::optional<ModeSpec> spec;
  for (auto it = args.rbegin(); it != args.rend() && !spec; ++it) {
    if (auto parsed = parse_mode_spec(*it)) spec = *parsed;
  }
  if (!spec) return fail("set-mode needs a mode such as 1920x1200@60");

  const auto monitors = list_monitors(api);
  // The settings are not loaded before a subcommand, so Configured means the primary monitor.
  auto monitor = select_monitor(monitors, choice, ConfiguredDisplay::Primary);
  if (!monitor) return std::unexpected(monitor.error());
  if (auto set = set_monitor_mode(api, monitor->device_name, *spec); !set) return set;
  out << monitor->device_name << " set to " << to_string(*spec) << '\n';
  out.flush();
  return {};
}

}  // namespace vantaglide::display
