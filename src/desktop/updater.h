// Self-update through the installer and update framework. This build carries no framework,
// so every copy runs as one that was not installed through it: no background checks, and the
// tray's "Check for updates" explains why.
#pragma once

#include <string_view>

#include "desktop/message_boxes.h"

namespace vantaglide::updater {

inline constexpr std::string_view kBoxTitle = "VantaGlide updates";

// The tray's manual check, on the calling thread: refused while another check runs
// (update_check_running), otherwise it reports in a box what it found.
void manual_update_check(tray::MessageBoxes& boxes);

// Runs manual_update_check on a new detached thread and returns at once. `boxes` must live
// as long as the process.
void start_manual_update_check(tray::MessageBoxes& boxes);

}  // namespace vantaglide::updater
