// Self-update: connects the agent to the installer and update framework, checks the feed every
// four hours in the background and on request from the tray, downloads a newer version, waits
// until no car is streaming and restarts into it. A copy that was not installed through the
// framework runs without updates.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "desktop/message_boxes.h"
#include "desktop/update_framework.h"
#include "util/clock.h"
#include "util/error.h"

namespace vantaglide::updater {

inline constexpr std::string_view kBoxTitle = "VantaGlide updates";

// Where the messages of a check go: nowhere for the background loop, a box for the tray.
using Notifier = std::function<void(std::string_view message)>;

// The feed's address: VANTAGLIDE_UPDATE_URL as it is (even empty) when set and valid Unicode,
// else `default_feed` (a deployment setting).
std::string feed_location(std::string_view default_feed);

struct UpdaterServices {
  UpdateManagerFactory build_manager;
  std::string feed_url;  // feed_location's answer
  Clock& clock;
};

// Applies a pending update, or checks the feed and downloads a newer version and applies that;
// waits (30 seconds at a time) while any car streams. Success means up to date; when an update
// is applied the process ends instead of returning. Blocks.
Result<void> check_and_apply(UpdateManager& manager, const Notifier& notify, Clock& clock);

// One turn of the background loop: a silent check_and_apply unless a check runs already
// (update_check_running); a failure is logged.
void background_check(UpdateManager& manager, Clock& clock);

// Called once at agent start: builds the update manager and, for an installed copy, starts the
// background loop (60 seconds, then a check every 4 hours) on a detached thread. Logs which of
// the two it is. `services` must live as long as the process.
void start_updater(const UpdaterServices& services);

// The tray's "Check for updates" on the calling thread; every outcome is told in a box.
void manual_update_check(const UpdaterServices& services, tray::MessageBoxes& boxes);

// manual_update_check on a new detached thread; returns at once. Both arguments must live as
// long as the process.
void start_manual_update_check(const UpdaterServices& services, tray::MessageBoxes& boxes);

}  // namespace vantaglide::updater
