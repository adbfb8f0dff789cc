// The tray: the host's icon in the notification area and its menu. It runs on a thread of
// its own and talks to the agent only through the process-wide flags and the signalling
// command queue: it polls the flags and the display driver's presence to keep the status
// and the marks current, and turns each menu click into a flag, a command, a saved setting
// or an action of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "desktop/autostart.h"
#include "desktop/message_boxes.h"
#include "desktop/tray_shell.h"
#include "display/driver_api.h"
#include "signalling/events.h"
#include "util/clock.h"

namespace vantaglide::tray {

// What the tray works through. The referenced objects must outlive the tray, which in the
// program means the process.
struct TrayServices {
  MessageBoxes& boxes;
  display::DriverApi& driver;
  AutostartPlatform& autostart;
  Clock& clock;
  signalling::CommandSender commands;
  std::string website;  // the viewer web app's root page
  // The driver item and "Check for updates"; each returns at once.
  std::function<void()> start_driver_action;
  std::function<void()> start_update_check;
  // Quit: ends the process with status 0 and does not return (end_process_now).
  std::function<void()> end_process;
};

// The tray thread's state and its steps. Only the tray thread uses it.
class Tray {
 public:
  Tray(TrayServices services, TrayShell& shell);

  // Builds the menu, creates the icon and sets the mode marks. False, with a warning logged,
  // when the icon cannot be created: the agent then runs without a tray.
  bool start();

  // One pass of the loop: the clicks since the last pass, the driver's presence (at most
  // every 5 seconds), the driver item's text and the status. Never blocks for long: only the
  // settings saves and `reg` of the autostart item run inline.
  void poll();

 private:
  void handle(const MenuClick& click);
  void show_mode_marks();
  void refresh_driver_presence();

  TrayServices services_;
  TrayShell& shell_;
  bool driver_present_ = false;  // the tray's copy of the flag
  Clock::TimePoint last_driver_check_{};
  std::string driver_text_;
  std::optional<std::string> status_shown_;
};

// How often the loop polls.
inline constexpr std::chrono::milliseconds kPollPeriod{100};

// The tray thread's body: start, then poll every kPollPeriod for the life of the process.
// Returns only when the icon cannot be created.
void run_tray_loop(TrayServices services, TrayShell& shell);

// Starts the tray thread, detached, with a shell made on that thread. Failing to start the
// thread is fatal.
void run_tray(TrayServices services, TrayShellFactory make_shell);

// Ends the process at once with status 0, after flushing the log: nothing is wound down,
// since every file is already written whole.
[[noreturn]] void end_process_now();

}  // namespace vantaglide::tray
