// The tray: the host's icon in the notification area and its menu. It runs on a thread of
// its own that waits for window messages. A menu click becomes a command for the agent loop
// (or, for the website and autostart items, an action of the tray's own); what the menu shows
// follows the status the agent publishes.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "control/host_command.h"
#include "control/host_status.h"
#include "shell/autostart.h"
#include "shell/message_boxes.h"
#include "shell/tray_shell.h"
#include "util/thread_check.h"

namespace vantaglide::tray {

// What the tray works through. The referenced objects must outlive the tray thread.
struct TrayServices {
  MessageBoxes& boxes;
  AutostartPlatform& autostart;
  control::CommandSender commands;
  control::StatusBoard& status;
  std::string website;  // the viewer web app's root page
};

// The tray thread's state and its steps. Only the tray thread uses it.
class Tray {
 public:
  Tray(TrayServices services, TrayShell& shell);

  // Builds the menu from the status, creates the icon and sets the mode marks. False, with a
  // warning logged, when the icon cannot be created: the agent then runs without a tray.
  bool start(const control::HostStatus& status);

  // Acts on what the shell collected since the last call: clicks, display device changes and
  // a request to close the window. False once Quit was chosen or the window is to close: the
  // icon is gone and the agent was told.
  bool handle_events();

  // Redraws what depends on the status: the status line, the tooltip, the marks, the driver
  // item and the ticks of Pause and Touch.
  void show(const control::HostStatus& status);

 private:
  bool handle(const MenuClick& click);
  void show_mode_marks(bool extend);

  TrayServices services_;
  TrayShell& shell_;
  control::HostStatus shown_;
  std::optional<std::string> status_shown_;
  BoundThread tray_thread_;  // the shell's window belongs to the thread that made it
};

// How long the end of a Windows session is held for the agent's stop: the stop's own limit
// (its watchdog ends the process after that).
inline constexpr std::chrono::seconds kSessionEndHold{5};

// The tray thread's body: starts, then waits for window messages and status changes until
// Quit is chosen or a stop is requested (which wakes the wait). When the Windows session
// ends, the agent is told to quit and the window procedure holds, up to kSessionEndHold,
// until the status says the agent has stopped; the icon goes then.
void run_tray_loop(TrayServices services, TrayShell& shell, std::stop_token stop,
                   std::chrono::milliseconds session_end_hold = kSessionEndHold);

// The tray thread: makes its shell on the thread itself (the window's messages arrive on the
// thread that made it) and runs the loop; the agent runs without a tray when either fails.
std::jthread start_tray_thread(TrayServices services, TrayShellFactory make_shell);

}  // namespace vantaglide::tray
