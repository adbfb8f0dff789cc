// Screen modes typed by the user or asked for by a car, and changing a monitor to one. A change
// is stored in the registry, so it outlives the program.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "display/display_api.h"
#include "display/mode.h"
#include "display/monitor_choice.h"
#include "util/error.h"

namespace vantaglide::display {

// A mode as the user types it: 1920x1200 or 1920x1200@60. Width and height are non-zero; a
// refresh rate of 0 is allowed.
struct ModeSpec {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::uint32_t> refresh_hz;  // none: Windows chooses
  bool operator==(const ModeSpec&) const = default;
};

// "1920x1200" or "1920x1200@60".
std::string to_string(const ModeSpec& spec);

// Blanks around the text, capitals and trailing "hz" are accepted ("1920X1200@60HZ"). The
// error is the text for the user.
Result<ModeSpec> parse_mode_spec(std::string_view text);

// Tests the mode on the device, then applies it and stores it in the registry. Only the width
// and height (and the refresh rate when given) are passed as fields. Blocking.
Result<void> set_monitor_mode(DisplayApi& api, const std::string& device_name,
                              const ModeSpec& spec);

// Switches the chosen monitor to the mode unless it already has it; logs the change. Blocking:
// run it on a blocking worker.
Result<void> apply_viewport_mode(DisplayApi& api, const MonitorChoice& choice, const Mode& mode);

}  // namespace vantaglide::display
