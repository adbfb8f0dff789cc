#include "display/mode_setting.h"

#include <fmt/format.h>

#include "display/monitors.h"
#include "util/log.h"
#include "util/text.h"

namespace vantaglide::display {
namespace {

// Unsigned 32-bit decimal with one optional leading "+", digits read left to right; the
// errors are the texts users of the command line have always seen.
Result<std::uint32_t> parse_u32(std::string_view s) {
  if (s.empty()) return fail("cannot parse integer from empty string");
  if (s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty()) return fail("invalid digit found in string");
  }
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return fail("number too large to fit in target type");
  }
  return static_cast<std::uint32_t>(value);
}

std::string_view trim(std::string_view s) {
  return text::is_valid_utf8(s) ? text::trim_unicode(s) : text::trim_ascii(s);
}

}  // namespace

std::string to_string(const ModeSpec& spec) {
  if (spec.refresh_hz) return fmt::format("{}x{}@{}", spec.width, spec.height, *spec.refresh_hz);
  return fmt::format("{}x{}", spec.width, spec.height);
}

Result<ModeSpec> parse_mode_spec(std::string_view text) {
  const std::string t = text::ascii_lower(trim(text));
  ModeSpec spec;
  std::string_view resolution = t;
  if (auto at = resolution.find('@'); at != std::string_view::npos) {
    std::string_view rate = resolution.substr(at + 1);
    resolution = resolution.substr(0, at);
    while (rate.ends_with("hz")) rate.remove_suffix(2);
    auto hz = parse_u32(rate);
    if (!hz) return std::unexpected(hz.error());
    spec.refresh_hz = *hz;
  }
  auto x = resolution.find('x');
  if (x == std::string_view::npos) {
    return fail(fmt::format("mode '{}' must look like 1920x1200 or 1920x1200@60", t));
  }
  auto width = parse_u32(resolution.substr(0, x));
  if (!width) return std::unexpected(width.error());
  auto height = parse_u32(resolution.substr(x + 1));
  if (!height) return std::unexpected(height.error());
  if (*width == 0 || *height == 0) {
    return fail(fmt::format("mode '{}' has a zero dimension", t));
  }
  spec.width = *width;
  spec.height = *height;
  return spec;
}

Result<void> set_monitor_mode(DisplayApi& api, const std::string& device_name,
                              const ModeSpec& spec) {
  auto mode = api.current_mode(device_name);
  if (!mode) return fail(fmt::format("could not read current settings of {}", device_name));
  mode->pels_width = spec.width;
  mode->pels_height = spec.height;
  // Replaced, not combined with what was read: without a rate Windows picks one.
  mode->fields = kFieldPelsWidth | kFieldPelsHeight;
  if (spec.refresh_hz) {
    mode->display_frequency = *spec.refresh_hz;
    mode->fields |= kFieldDisplayFrequency;
  }

  auto tested = api.change_display_settings(device_name, *mode, kChangeTest);
  if (!tested) return std::unexpected(tested.error());
  if (*tested != kDispChangeSuccessful) {
    return fail(fmt::format("{} does not support {} (test returned {})", device_name,
                            to_string(spec), *tested));
  }
  // DISP_CHANGE_RESTART counts as a failure too: the mode is not in effect.
  auto applied = api.change_display_settings(device_name, *mode, kChangeUpdateRegistry);
  if (!applied) return std::unexpected(applied.error());
  if (*applied != kDispChangeSuccessful) {
    return fail(
        fmt::format("failed to set {} on {} (code {})", to_string(spec), device_name, *applied));
  }
  return {};
}

Result<void> apply_viewport_mode(DisplayApi& api, const MonitorChoice& choice, const Mode& mode) {
  const auto monitors = list_monitors(api);
  // Only a stream on a real monitor matches its viewport: the virtual one is plugged at it.
  auto monitor = select_monitor(monitors, choice, ConfiguredDisplay::Primary);
  if (!monitor) return std::unexpected(monitor.error());
  if (monitor->width == mode.width && monitor->height == mode.height &&
      monitor->refresh_hz == mode.refresh_hz) {
    return {};
  }
  const ModeSpec spec{mode.width, mode.height, mode.refresh_hz};
  auto set = set_monitor_mode(api, monitor->device_name, spec);
  if (!set) return set;
  log::get("vantaglide_host::windows_media")
      .info("monitor {} switched to {}", monitor->device_name, to_string(spec));
  return {};
}

}  // namespace vantaglide::display
