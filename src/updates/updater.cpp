#include "updates/updater.h"

#include <fmt/format.h>

#include <memory>

#include "util/environment.h"
#include "util/log.h"

namespace vantaglide::updater {
namespace {

spdlog::logger& logger() { return log::get("vantaglide_host::updater"); }

}  // namespace

Result<void> check_and_apply(UpdateManager& manager, const Notifier& notify,
                             const UpdateContext& context) {
  std::string target;
  if (auto pending = manager.update_pending_restart()) {
    target = std::move(*pending);
  } else {
    auto available = manager.check_for_updates();
    if (!available) return std::unexpected(std::move(available.error()));
    if (!*available) {
      notify(fmt::format("VantaGlide {} is up to date.", manager.current_version()));
      return {};
    }
    target = (*available)->version;
    logger().info("update {} available, downloading", target);
    if (auto downloaded = manager.download_update(**available); !downloaded) return downloaded;
  }

  auto no_car_streams = [](const control::HostStatus& status) {
    return status.streaming_cars == 0;
  };
  if (!no_car_streams(context.status.current())) {
    notify(fmt::format("VantaGlide {} is downloaded and will install when no car is streaming.",
                       target));
    context.reports.push(control::UpdatePending{target});
    context.status.wait_until(no_car_streams);
  } else {
    notify(fmt::format("Installing VantaGlide {} and restarting…", target));
  }

  logger().info("restarting into {}", target);
  if (auto applied = manager.apply_updates_and_restart(target); !applied) return applied;
  // The installer waits for this process to end: the agent stops the way Quit stops it.
  context.reports.push(control::Quit{});
  return {};
}

bool updates_enabled(const UpdaterServices& services) {
  auto manager = services.build_manager(services.feed_url);
  if (!manager) {
    logger().info("not installed through the installer: automatic updates are off");
    return false;
  }
  logger().info("version {}: automatic updates on", (*manager)->current_version());
  return true;
}

void run_update_check(const UpdaterServices& services, tray::MessageBoxes* boxes,
                      const UpdateContext& context) {
  auto manager = services.build_manager(services.feed_url);
  if (!manager) {
    if (boxes != nullptr) {
      boxes->show_info_box(kBoxTitle,
                           "Updates are only available in the installed version of VantaGlide.");
    }
    return;
  }
  auto notify = [boxes](std::string_view message) {
    if (boxes != nullptr) boxes->show_info_box(kBoxTitle, message);
  };
  if (auto checked = check_and_apply(**manager, notify, context); !checked) {
    logger().warn("update check failed: {}", checked.error());
    if (boxes != nullptr) {
      boxes->show_info_box(kBoxTitle, "Could not check for updates: " + checked.error().message());
    }
  }
}

void tell_check_running(tray::MessageBoxes& boxes) {
  boxes.show_info_box(kBoxTitle, "An update check is already running. Try again in a moment.");
}

}  // namespace vantaglide::updater
