// The tray: the host's icon in the notification area and its menu. It runs on a thread of
// its own that waits for window messages. A menu click becomes a command for the agent loop
// (or, for the website and autostart items, an action of the tray's own); what the menu shows
// follows the status the agent publishes.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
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
  // Show the status balloon as soon as the icon is up: Windows puts a new icon out of sight, in
  // the notification area's overflow, so the first start after an installation says where it is.
  bool greet = false;
};

// The title of the balloon a second launch (and the first start after an installation) shows;
// its text is the status line.
inline constexpr std::string_view kRunningBalloonTitle = "VantaGlide is already running…";

// How long the tray waits before it first tries again to add an icon the shell refused, and the
// longest it waits between tries; the wait doubles after each failure.
inline constexpr std::chrono::milliseconds kIconRetryFirst{1000};
inline constexpr std::chrono::milliseconds kIconRetryLongest{60000};

// The tray thread's state and its steps. Only the tray thread uses it.
class Tray {
 public:
  Tray(TrayServices services, TrayShell& shell);

  // Builds the menu from the status, creates the icon and sets the mode marks. False, with a
  // warning logged, when the icon could not be added (at logon the taskbar may not be up yet):
  // the tray goes on without it, its window still takes a close, and the icon is added again
  // when the taskbar announces itself or when icon_retry_in has passed.
  bool start(const control::HostStatus& status);

  // How long to wait before the next try to add the missing icon; none while it is shown.
  std::optional<std::chrono::milliseconds> icon_retry_in() const;
  // That wait ran out: tries to add the icon again, and waits twice as long (up to
  // kIconRetryLongest) before the next try when it fails.
  void retry_icon();

  // Acts on what the shell collected since the last call: clicks, display device changes, a
  // new taskbar, a second launch, and a request to close the window. False once Quit was
  // chosen or the window is to close: the icon is gone and the agent was told.
  bool handle_events();

  // Redraws what depends on the status: the status line, the tooltip, the marks, the driver
  // item and the ticks of Pause and Touch.
  void show(const control::HostStatus& status);

 private:
  bool handle(const MenuClick& click);
  void show_mode_marks(bool extend);
  void add_icon();
  void show_balloon_if_due();

  TrayServices services_;
  TrayShell& shell_;
  control::HostStatus shown_;
  std::optional<std::string> status_shown_;
  bool icon_shown_ = false;
  bool icon_missing_logged_ = false;
  std::chrono::milliseconds icon_retry_in_ = kIconRetryFirst;
  bool balloon_due_ = false;
  BoundThread tray_thread_;  // the shell's window belongs to the thread that made it
};

// How long the end of a Windows session is held for the agent's stop: the stop's own limit
// (its watchdog ends the process after that).
inline constexpr std::chrono::seconds kSessionEndHold{5};

// The tray thread's body: starts, then waits for window messages and status changes (and,
// while the icon is missing, for the next try to add it) until Quit is chosen or a stop is
// requested (which wakes the wait). When the Windows session ends, the agent is told to quit
// and the window procedure holds, up to kSessionEndHold, until the status says the agent has
// stopped; the icon goes then.
void run_tray_loop(TrayServices services, TrayShell& shell, std::stop_token stop,
                   std::chrono::milliseconds session_end_hold = kSessionEndHold);

// The tray thread, stopped and joined when it goes. The wake-up that ends the loop's wait on a
// stop is registered on the owner's side and dropped on the owner's thread after the join, not
// by run_tray_loop on the tray thread, which it wakes: a std::stop_callback destroyed there can
// hang (docs/architecture.md, "Threads and their owners").
class TrayThread {
 public:
  TrayThread() = default;
  TrayThread(TrayThread&&) noexcept = default;
  TrayThread& operator=(TrayThread&& other) noexcept;
  ~TrayThread() { stop(); }

  void request_stop();
  // Waits for the thread's end (without asking it to stop).
  void join();
  // request_stop, then join.
  void stop();

 private:
  friend TrayThread start_tray_thread(TrayServices services, TrayShellFactory make_shell);
  struct Waker;

  std::shared_ptr<Waker> waker_;
  std::jthread thread_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> wake_on_stop_;
};

// The tray thread: makes its shell on the thread itself (the window's messages arrive on the
// thread that made it) and runs the loop; the agent runs without a tray when either fails.
TrayThread start_tray_thread(TrayServices services, TrayShellFactory make_shell);

// Whether this is the first start of this version of the program with this data folder: true
// once after each installation or upgrade (and when the note of it cannot be read or written).
bool first_start_of_version(const std::filesystem::path& data_folder, std::string_view version);

}  // namespace vantaglide::tray
