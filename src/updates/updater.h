// Self-update: connects the agent to the installer and update framework. A check (on the
// agent's schedule or from the tray) asks the feed, downloads a newer version, waits until no
// car is streaming and restarts into it. A copy that was not installed through the framework
// runs without updates.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "control/host_command.h"
#include "control/host_status.h"
#include "shell/message_boxes.h"
#include "updates/update_framework.h"
#include "util/error.h"

namespace vantaglide::updater {

inline constexpr std::string_view kBoxTitle = "VantaGlide updates";

// Where the messages of a check go: nowhere for the background loop, a box for the tray.
using Notifier = std::function<void(std::string_view message)>;

struct UpdaterServices {
  UpdateManagerFactory build_manager;
  std::string feed_url;  // empty: no feed, so no updates
};

// The schedule of the background checks: the first a minute after start, then every 4 hours.
inline constexpr std::chrono::seconds kFirstCheck{60};
inline constexpr std::chrono::hours kCheckPeriod{4};

// What a check needs of the agent: its status, to wait until no car streams, and its command
// queue, to report the update that waits for that and to stop the agent for the installer.
struct UpdateContext {
  const control::StatusBoard& status;
  control::CommandSender reports;
};

// Applies a pending update, or checks the feed and downloads a newer version and applies that;
// while any car streams it reports the pending version and waits for the last stream to end.
// Once the installer runs, the agent is told to stop (Quit), so the installer can replace the
// program and start the new version. Blocks.
Result<void> check_and_apply(UpdateManager& manager, const Notifier& notify,
                             const UpdateContext& context);

// Called once at agent start: whether this copy was installed through the framework, which
// is logged. Only then does the agent schedule background checks.
bool updates_enabled(const UpdaterServices& services);

// One check on the calling thread. From the tray (`boxes` set), every outcome is told in a box;
// from the schedule, it is silent and a failure is logged.
void run_update_check(const UpdaterServices& services, tray::MessageBoxes* boxes,
                      const UpdateContext& context);

// The box for a check asked for while another one runs.
void tell_check_running(tray::MessageBoxes& boxes);

}  // namespace vantaglide::updater
