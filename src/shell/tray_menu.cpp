#include "shell/tray_menu.h"

#include <fmt/format.h>

namespace vantaglide::tray {
namespace {

MenuLine plain(MenuItem item, std::string text, bool enabled = true) {
  return {ItemKind::Plain, item, std::move(text), enabled, false};
}

MenuLine check(MenuItem item, std::string text, bool ticked) {
  return {ItemKind::Check, item, std::move(text), true, ticked};
}

MenuLine separator() { return {}; }

constexpr std::string_view kExtend = "Extend: car is a second screen";
constexpr std::string_view kExtendNeedsDriver =
    "Extend: car is a second screen (needs the display driver)";

}  // namespace

std::vector<MenuLine> initial_menu(const MenuStart& start) {
  return {
      plain(MenuItem::Status, start.status, false),
      separator(),
      plain(MenuItem::Pair, "Pair a car…"),
      check(MenuItem::Pause, "Pause streaming (disconnect cars)", false),
      plain(MenuItem::Reset, "Reset connection (stays paused)"),
      separator(),
      check(MenuItem::Duplicate, "Duplicate: car shows your main screen", true),
      check(MenuItem::Extend, std::string(kExtend), false),
      plain(MenuItem::Driver, start.driver_text),
      separator(),
      check(MenuItem::Touch, "Allow touch from the car (controls this PC)", start.touch_allowed),
      separator(),
      plain(MenuItem::Website, "Open VantaGlide website"),
      plain(MenuItem::Updates, "Check for updates"),
      check(MenuItem::Autostart, "Start with Windows", start.autostart),
      separator(),
      plain(MenuItem::Quit, "Quit VantaGlide"),
  };
}

std::string status_text(bool paused, bool online, std::uint32_t streaming_cars) {
  if (paused) return "Paused: cars are disconnected";
  if (!online) return "Offline: reconnecting to the server…";
  if (streaming_cars == 0) return "Online: ready for your car";
  if (streaming_cars == 1) return "Streaming to 1 car";
  return fmt::format("Streaming to {} cars", streaming_cars);
}

std::string_view driver_item_text(bool driver_present, bool update_available) {
  if (!driver_present) return "Install display driver (needs admin)…";
  return update_available ? "Update display driver…" : "Check for display driver update…";
}

ModeMarks mode_marks(bool extend_mode, bool driver_present) {
  const bool extend = extend_mode && driver_present;
  return {!extend, extend, driver_present, driver_present ? kExtend : kExtendNeedsDriver};
}

}  // namespace vantaglide::tray
