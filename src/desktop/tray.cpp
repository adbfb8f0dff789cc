#include "desktop/tray.h"

#include <cstdio>
#include <cstdlib>

#include "desktop/detached_thread.h"
#include "desktop/settings.h"
#include "display/idd.h"
#include "util/log.h"
#include "util/process_flags.h"

namespace vantaglide::tray {
namespace {

spdlog::logger& logger() { return log::get("vantaglide_host::tray"); }

// Installing or removing the driver shows within this long; the check is a device query.
constexpr std::chrono::seconds kDriverCheckPeriod{5};

constexpr std::string_view kBoxTitle = "VantaGlide";

std::string current_status() {
  return status_text(flags::paused, flags::online, flags::streaming_cars);
}

}  // namespace

Tray::Tray(TrayServices services, TrayShell& shell)
    : services_(std::move(services)), shell_(shell) {}

bool Tray::start() {
  driver_present_ = flags::driver_present;
  driver_text_ = driver_item_text(driver_present_, flags::driver_update_available);
  auto menu = initial_menu({.status = current_status(),
                            .driver_text = driver_text_,
                            .touch_allowed = settings::touch_allowed(),
                            .autostart = autostart_enabled(services_.autostart)});
  if (!shell_.create_icon(menu, kTooltip)) {
    logger().warn("could not create the tray icon");
    return false;
  }
  show_mode_marks();
  last_driver_check_ = services_.clock.now();
  return true;
}

void Tray::poll() {
  for (const auto& click : shell_.take_clicks()) handle(click);

  refresh_driver_presence();

  auto driver_text = driver_item_text(driver_present_, flags::driver_update_available);
  if (driver_text != driver_text_) {
    driver_text_ = driver_text;
    shell_.set_item_text(MenuItem::Driver, driver_text_);
  }

  auto status = current_status();
  if (status != status_shown_) {
    shell_.set_item_text(MenuItem::Status, status);
    shell_.set_tooltip(std::string(kTooltip) + ": " + status);
    status_shown_ = std::move(status);
  }
}

void Tray::handle(const MenuClick& click) {
  switch (click.item) {
    case MenuItem::Status:
      break;  // disabled: never clicked
    case MenuItem::Pair:
      services_.commands.push(signalling::to_server::PairStart{});
      break;
    case MenuItem::Pause:
      flags::paused = click.ticked;
      if (click.ticked) flags::close_all_requested = true;
      break;
    case MenuItem::Reset:
      // Reset leaves the agent paused until the user unticks Pause.
      shell_.set_item_ticked(MenuItem::Pause, true);
      flags::paused = true;
      flags::close_all_requested = true;
      flags::reconnect_requested = true;
      break;
    case MenuItem::Duplicate:
    case MenuItem::Extend:
      settings::set_display_mode(click.item == MenuItem::Extend);
      show_mode_marks();  // also undoes the shell's own toggle of a mark
      if (flags::streaming_cars != 0) {
        services_.boxes.show_info_box(kBoxTitle,
                                      "The new screen mode applies the next time a car connects.");
      }
      break;
    case MenuItem::Driver:
      if (!flags::driver_action_running) services_.start_driver_action();
      break;
    case MenuItem::Touch:
      settings::set_touch_allowed(click.ticked);
      break;
    case MenuItem::Website:
      shell_.open_web_address(services_.website);
      break;
    case MenuItem::Updates:
      services_.start_update_check();
      break;
    case MenuItem::Autostart:
      // The tick stays where the user put it even when reg fails.
      set_autostart(services_.autostart, click.ticked);
      break;
    case MenuItem::Quit:
      shell_.remove_icon();
      services_.end_process();
      break;
  }
}

void Tray::show_mode_marks() {
  auto marks = mode_marks(settings::extend_mode(), driver_present_);
  shell_.set_item_ticked(MenuItem::Duplicate, marks.duplicate_ticked);
  shell_.set_item_ticked(MenuItem::Extend, marks.extend_ticked);
  shell_.set_item_enabled(MenuItem::Extend, marks.extend_enabled);
  shell_.set_item_text(MenuItem::Extend, marks.extend_text);
}

void Tray::refresh_driver_presence() {
  const auto now = services_.clock.now();
  if (now - last_driver_check_ <= kDriverCheckPeriod) return;
  const bool present = display::driver_present(services_.driver);
  flags::driver_present = present;
  last_driver_check_ = now;
  if (present != driver_present_) {
    driver_present_ = present;
    show_mode_marks();
  }
}

void run_tray_loop(TrayServices services, TrayShell& shell) {
  Clock& clock = services.clock;
  Tray tray(std::move(services), shell);
  if (!tray.start()) return;
  for (;;) {
    tray.poll();
    clock.sleep_for(kPollPeriod);
  }
}

void run_tray(TrayServices services, TrayShellFactory make_shell) {
  desktop::spawn_detached([services = std::move(services), make_shell]() mutable {
    const auto shell = make_shell();
    if (!shell) {
      logger().warn("could not create the tray icon");
      return;
    }
    run_tray_loop(std::move(services), *shell);
  });
}

void end_process_now() {
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace vantaglide::tray
