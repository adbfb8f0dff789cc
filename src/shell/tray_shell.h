// What the tray asks of the notification-area shell: an icon with a tooltip and the context
// menu, changes to single items, the clicks the user made, news of display devices, a wait for
// any of these, and the default browser. The shell belongs to the tray thread; only that thread
// calls it, except for wake.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "shell/tray_menu.h"
#include "util/desktop_notices.h"

namespace vantaglide::tray {

struct MenuClick {
  MenuItem item;
  bool ticked = false;  // a check item's tick after the shell toggled it; false for plain items

  bool operator==(const MenuClick&) const = default;
};

// What the window messages since the last look brought.
struct ShellEvents {
  std::vector<MenuClick> clicks;         // on enabled items, oldest first, each once
  bool display_devices_changed = false;  // a display device interface came or went
  bool close_requested = false;          // the window was asked to close (taskkill without /F)
  bool display_changed = false;          // the desktop's layout changed (WM_DISPLAYCHANGE)
  bool taskbar_created = false;          // the taskbar (re)started: any icon added before is gone
  bool show_status_requested = false;    // a second launch of the program asked to be seen

  bool operator==(const ShellEvents&) const = default;
};

class TrayShell {
 public:
  virtual ~TrayShell() = default;

  // Makes the menu and adds the icon (the program's own, else a drawn one) with it and this
  // tooltip. Called once. False when the icon could not be added (before the taskbar is up,
  // say): the menu and the tooltip are kept all the same, and add_icon tries again.
  virtual bool create_icon(const std::vector<MenuLine>& menu, std::string_view tooltip) = 0;
  // Adds the icon again, with the menu and the tooltip as they are now; true when it is in the
  // notification area afterwards.
  virtual bool add_icon() = 0;
  // Takes the icon out of the notification area.
  virtual void remove_icon() = 0;

  virtual void set_tooltip(std::string_view text) = 0;
  virtual void set_item_text(MenuItem item, std::string_view text) = 0;
  virtual void set_item_enabled(MenuItem item, bool enabled) = 0;
  virtual void set_item_ticked(MenuItem item, bool ticked) = 0;

  // Handles the window messages waiting for this thread and returns what they brought. Never
  // waits.
  virtual ShellEvents take_events() = 0;

  // Waits until a window message for this thread arrives or wake is called; returns at once
  // when either happened since the last take_events.
  virtual void wait_for_events() = 0;

  // As wait_for_events, for at most `most`; false when that time ran out first.
  virtual bool wait_for_events_for(std::chrono::milliseconds most) = 0;

  // Ends a wait_for_events now or the next one at once. Any thread may call it.
  virtual void wake() = 0;

  // Shows a notification balloon from the icon, which must be in the notification area.
  virtual void show_balloon(std::string_view title, std::string_view text) = 0;

  // Opens the address in the default browser without waiting; failures are ignored.
  virtual void open_web_address(std::string_view address) = 0;

  // What runs inside the window procedure when Windows ends the session (WM_ENDSESSION with
  // wParam TRUE, for a log-off or a shutdown): the process may be ended any time after the
  // procedure returns, so `hold` returns only once the agent has stopped. Shells that never
  // see the session end ignore it.
  virtual void on_session_end(std::function<void()> hold) { (void)hold; }
};

// Makes a shell bound to the calling thread: its window's messages arrive on that thread, so
// the thread that makes it must be the one that polls it. Null when its window cannot be made.
using TrayShellFactory = std::function<std::unique_ptr<TrayShell>()>;

// The notification area of this platform: Windows has one; elsewhere the factory is empty and
// the agent runs without a tray. The Windows shell's window also passes the session's locks,
// unlocks, disconnections and sleeps on to `desktop` (when given).
TrayShellFactory system_tray_shell_factory(std::shared_ptr<DesktopNotices> desktop = nullptr);

}  // namespace vantaglide::tray
