#include "desktop/updater.h"

#include <fmt/format.h>

#include <memory>

#include "desktop/detached_thread.h"
#include "util/environment.h"
#include "util/log.h"
#include "util/process_flags.h"

namespace vantaglide::updater {
namespace {

spdlog::logger& logger() { return log::get("vantaglide_host::updater"); }

constexpr std::chrono::seconds kStreamingWait{30};
constexpr std::chrono::seconds kFirstCheck{60};
constexpr std::chrono::hours kCheckPeriod{4};

}  // namespace

std::string feed_location(std::string_view default_feed) {
  return environment_variable("VANTAGLIDE_UPDATE_URL").value_or(std::string(default_feed));
}

Result<void> check_and_apply(UpdateManager& manager, const Notifier& notify, Clock& clock) {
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

  if (flags::streaming_cars > 0) {
    notify(fmt::format("VantaGlide {} is downloaded and will install when no car is streaming.",
                       target));
  } else {
    notify(fmt::format("Installing VantaGlide {} and restarting…", target));
  }
  while (flags::streaming_cars > 0) clock.sleep_for(kStreamingWait);

  logger().info("restarting into {}", target);
  return manager.apply_updates_and_restart(target);
}

void background_check(UpdateManager& manager, Clock& clock) {
  if (flags::update_check_running.exchange(true)) return;  // a manual check runs
  if (auto checked = check_and_apply(
          manager, [](std::string_view) {}, clock);
      !checked) {
    logger().warn("update check failed: {}", checked.error());
  }
  flags::update_check_running = false;
}

void start_updater(const UpdaterServices& services) {
  auto manager = services.build_manager(services.feed_url);
  if (!manager) {
    logger().info("not installed through the installer: automatic updates are off");
    return;
  }
  logger().info("version {}: automatic updates on", (*manager)->current_version());
  desktop::spawn_detached(
      [&services, manager = std::shared_ptr<UpdateManager>(std::move(*manager))] {
        services.clock.sleep_for(kFirstCheck);
        for (;;) {
          background_check(*manager, services.clock);
          services.clock.sleep_for(kCheckPeriod);
        }
      });
}

void manual_update_check(const UpdaterServices& services, tray::MessageBoxes& boxes) {
  if (flags::update_check_running.exchange(true)) {
    boxes.show_info_box(kBoxTitle, "An update check is already running. Try again in a moment.");
    return;  // the flag belongs to the check that set it
  }
  auto manager = services.build_manager(services.feed_url);
  if (!manager) {
    boxes.show_info_box(kBoxTitle,
                        "Updates are only available in the installed version of VantaGlide.");
    flags::update_check_running = false;
    return;
  }
  auto notify = [&boxes](std::string_view message) { boxes.show_info_box(kBoxTitle, message); };
  if (auto checked = check_and_apply(**manager, notify, services.clock); !checked) {
    logger().warn("update check failed: {}", checked.error());
    boxes.show_info_box(kBoxTitle, "Could not check for updates: " + checked.error().message());
  }
  flags::update_check_running = false;
}

void start_manual_update_check(const UpdaterServices& services, tray::MessageBoxes& boxes) {
  desktop::spawn_detached([&services, &boxes] { manual_update_check(services, boxes); });
}

}  // namespace vantaglide::updater
