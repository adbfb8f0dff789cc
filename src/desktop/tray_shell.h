// What the tray asks of the notification-area shell: an icon with a tooltip and the context
// menu, changes to single items, the clicks the user made, and the default browser. The shell
// belongs to the tray thread; only that thread calls it.
#pragma once

#include <string_view>
#include <vector>

#include "desktop/tray_menu.h"

namespace vantaglide::tray {

struct MenuClick {
  MenuItem item;
  bool ticked = false;  // a check item's tick after the shell toggled it; false for plain items

  bool operator==(const MenuClick&) const = default;
};

class TrayShell {
 public:
  virtual ~TrayShell() = default;

  // Adds the icon (the program's own, else a drawn one) with this menu and tooltip. False when
  // the icon cannot be created; nothing else is called then.
  virtual bool create_icon(const std::vector<MenuLine>& menu, std::string_view tooltip) = 0;
  // Takes the icon out of the notification area.
  virtual void remove_icon() = 0;

  virtual void set_tooltip(std::string_view text) = 0;
  virtual void set_item_text(MenuItem item, std::string_view text) = 0;
  virtual void set_item_enabled(MenuItem item, bool enabled) = 0;
  virtual void set_item_ticked(MenuItem item, bool ticked) = 0;

  // Handles the window messages waiting for this thread and returns the clicks on enabled
  // items they brought, oldest first, each once. Never waits.
  virtual std::vector<MenuClick> take_clicks() = 0;

  // Opens the address in the default browser without waiting; failures are ignored.
  virtual void open_web_address(std::string_view address) = 0;
};

}  // namespace vantaglide::tray
