// The tray's display-driver item. This build has no driver installer yet, so the check that
// the item starts cannot look for a driver; it tells the user so in the driver's box instead
// of doing nothing.
#pragma once

#include <string_view>

#include "desktop/message_boxes.h"

namespace vantaglide::driver_installer {

inline constexpr std::string_view kBoxTitle = "VantaGlide display driver";

// Runs one driver check for the tray unless one is running already (driver_action_running),
// in which case it does nothing. Returns at once.
void start_driver_action(tray::MessageBoxes& boxes);

}  // namespace vantaglide::driver_installer
