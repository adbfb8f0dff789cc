// The tray's context menu as data: its twelve items in order with their separators, the kind
// and first state of each, and the texts that follow the process-wide flags. The shell draws
// what this describes; the tray loop decides when to change it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::tray {

enum class MenuItem {
  Status,
  Pair,
  Pause,
  Reset,
  Duplicate,
  Extend,
  Driver,
  Touch,
  Website,
  Updates,
  Autostart,
  Quit,
};

// A check item carries a tick that the shell toggles by itself when it is clicked, before the
// click is reported.
enum class ItemKind { Plain, Check, Separator };

struct MenuLine {
  ItemKind kind = ItemKind::Separator;
  MenuItem item = MenuItem::Status;  // meaningless for a separator
  std::string text;
  bool enabled = true;
  bool ticked = false;

  bool operator==(const MenuLine&) const = default;
};

// What the first state of the menu depends on.
struct MenuStart {
  std::string status;       // status_text of the flags now
  std::string driver_text;  // driver_item_text of the tray's driver copy
  bool touch_allowed = false;
  bool autostart = false;  // the autostart query succeeded
};

// The menu top to bottom, separators included. Duplicate starts ticked and Extend not; the
// tray sets the real mode marks once the icon exists.
std::vector<MenuLine> initial_menu(const MenuStart& start);

inline constexpr std::string_view kTooltip = "VantaGlide";

// Item 1 and the tooltip: paused first, then online with the number of streaming cars, else
// offline.
std::string status_text(bool paused, bool online, std::uint32_t streaming_cars);

// The driver item: update or check when the driver is there, install when it is not.
std::string_view driver_item_text(bool driver_present, bool update_available);

// Duplicate and Extend: which is ticked, and whether Extend can be chosen and how it reads.
struct ModeMarks {
  bool duplicate_ticked;
  bool extend_ticked;
  bool extend_enabled;
  std::string_view extend_text;

  bool operator==(const ModeMarks&) const = default;
};
// Extend is ticked only when it is chosen and the driver is there to provide it.
ModeMarks mode_marks(bool extend_mode, bool driver_present);

}  // namespace vantaglide::tray
