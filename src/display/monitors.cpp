#include "display/monitors.h"

#include <fmt/format.h>

#include <array>

#include "util/text.h"

namespace vantaglide::display {
namespace {

constexpr std::array<std::string_view, 6> kVirtualKeywords = {
    "vantaglide", "vdd", "virtual", "idd", "usbmmidd", "spacedesk"};

bool contains_lower(std::string_view haystack, std::string_view lower_needle) {
  return text::ascii_lower(haystack).find(lower_needle) != std::string::npos;
}

template <class Pred>
const Monitor* first_where(std::span<const Monitor> monitors, Pred pred) {
  for (const auto& m : monitors) {
    if (pred(m)) return &m;
  }
  return nullptr;
}

Result<Monitor> found_or(const Monitor* m, std::string error) {
  if (m) return *m;
  return fail(std::move(error));
}

}  // namespace

std::vector<Monitor> list_monitors(DisplayApi& api) {
  const auto names = api.friendly_names();
  std::vector<Monitor> monitors;
  for (std::uint32_t i = 0;; ++i) {
    auto device = api.enum_display_device(i);
    if (!device) break;
    if (!(device->state_flags & kDeviceAttachedToDesktop)) continue;
    auto mode = api.current_mode(device->device_name);
    if (!mode) continue;
    Monitor m;
    m.device_name = device->device_name;
    if (auto it = names.find(device->device_name); it != names.end()) m.friendly_name = it->second;
    m.adapter_name = device->device_string;
    m.index = static_cast<std::uint32_t>(monitors.size() + 1);
    m.x = mode->position_x;
    m.y = mode->position_y;
    m.width = mode->pels_width;
    m.height = mode->pels_height;
    m.refresh_hz = mode->display_frequency;
    m.primary = (device->state_flags & kDevicePrimary) != 0;
    monitors.push_back(std::move(m));
  }
  return monitors;
}

bool looks_virtual(std::string_view name) {
  const auto lower = text::ascii_lower(name);
  for (auto keyword : kVirtualKeywords) {
    if (lower.find(keyword) != std::string::npos) return true;
  }
  return false;
}

Result<Monitor> select_monitor(std::span<const Monitor> monitors, const MonitorChoice& choice,
                               ConfiguredDisplay configured) {
  if (const auto* index = std::get_if<MonitorIndex>(&choice)) {
    return found_or(
        first_where(monitors, [&](const Monitor& m) { return m.index == index->value; }),
        fmt::format("no monitor with index {}", index->value));
  }
  if (const auto* name = std::get_if<MonitorName>(&choice)) {
    const auto q = text::ascii_lower(name->value);
    return found_or(first_where(monitors,
                                [&](const Monitor& m) {
                                  return text::ascii_lower(m.device_name) == q ||
                                         contains_lower(m.friendly_name, q) ||
                                         contains_lower(m.adapter_name, q);
                                }),
                    fmt::format("no monitor matching '{}'", q));
  }
  if (std::holds_alternative<MonitorAuto>(choice)) {
    const Monitor* m = first_where(monitors, [](const Monitor& m) {
      return looks_virtual(m.friendly_name) || looks_virtual(m.adapter_name);
    });
    if (!m) m = first_where(monitors, [](const Monitor& m) { return !m.primary; });
    return found_or(m,
                    "no virtual or secondary monitor found; install a virtual display driver "
                    "(e.g. Virtual Display Driver) or pass --monitor");
  }
  if (configured == ConfiguredDisplay::VirtualDisplay) {
    return found_or(
        first_where(monitors,
                    [](const Monitor& m) { return contains_lower(m.friendly_name, "vantaglide"); }),
        "the VantaGlide display is not active");
  }
  return found_or(first_where(monitors, [](const Monitor& m) { return m.primary; }),
                  "no primary monitor found");
}

std::string capturing_monitor_message(const Monitor& monitor) {
  return fmt::format("capturing monitor {} {} \"{}\" ({}x{})", monitor.index, monitor.device_name,
                     monitor.friendly_name, monitor.width, monitor.height);
}

}  // namespace vantaglide::display
