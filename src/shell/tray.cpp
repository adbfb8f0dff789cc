#include "shell/tray.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "util/files.h"
#include "util/log.h"

namespace vantaglide::tray {
namespace {

spdlog::logger& logger() { return log::get("vantaglide_host::tray"); }

constexpr std::string_view kBoxTitle = "VantaGlide";

std::string status_line(const control::HostStatus& status) {
  return status_text(status.paused, status.online, status.streaming_cars);
}

}  // namespace

Tray::Tray(TrayServices services, TrayShell& shell)
    : services_(std::move(services)), shell_(shell), balloon_due_(services_.greet) {}

bool Tray::start(const control::HostStatus& status) {
  tray_thread_.check("Tray::start");
  auto menu = initial_menu({.status = status_line(status),
                            .driver_text = std::string(driver_item_text(
                                status.driver_present, status.driver_update_available)),
                            .touch_allowed = status.touch_for_all,
                            .autostart = autostart_enabled(services_.autostart)});
  icon_shown_ = shell_.create_icon(menu, kTooltip);
  if (!icon_shown_) {
    logger().warn("could not create the tray icon");
    icon_missing_logged_ = true;
  }
  shown_ = status;
  show_mode_marks(status.extend);
  show(status);
  show_balloon_if_due();
  return icon_shown_;
}

std::optional<std::chrono::milliseconds> Tray::icon_retry_in() const {
  if (icon_shown_) return std::nullopt;
  return icon_retry_in_;
}

void Tray::retry_icon() {
  tray_thread_.check("Tray::retry_icon");
  if (icon_shown_) return;
  add_icon();
  if (!icon_shown_) icon_retry_in_ = std::min(icon_retry_in_ * 2, kIconRetryLongest);
}

void Tray::add_icon() {
  icon_shown_ = shell_.add_icon();
  if (!icon_shown_) {
    if (!icon_missing_logged_) logger().warn("could not create the tray icon");
    icon_missing_logged_ = true;
    return;
  }
  if (icon_missing_logged_) logger().info("the tray icon is in the notification area now");
  icon_missing_logged_ = false;
  icon_retry_in_ = kIconRetryFirst;
  show_balloon_if_due();
}

void Tray::show_balloon_if_due() {
  if (!balloon_due_ || !icon_shown_) return;
  balloon_due_ = false;
  shell_.show_balloon(kRunningBalloonTitle, status_line(shown_));
}

bool Tray::handle_events() {
  tray_thread_.check("Tray::handle_events");
  auto events = shell_.take_events();
  if (events.display_devices_changed) services_.commands.push(control::DisplayDevicesChanged{});
  if (events.display_changed) services_.commands.push(control::DisplayChanged{});
  if (events.taskbar_created) {
    // A new taskbar (at logon, or Explorer restarted) holds none of the old icons.
    icon_shown_ = false;
    icon_retry_in_ = kIconRetryFirst;
    add_icon();
  }
  if (events.show_status_requested) {
    // Shown once the icon is there, if it is not yet.
    balloon_due_ = true;
    show_balloon_if_due();
  }
  for (const auto& click : events.clicks) {
    if (!handle(click)) return false;
  }
  if (events.close_requested) return handle({MenuItem::Quit});
  return true;
}

void Tray::show(const control::HostStatus& status) {
  tray_thread_.check("Tray::show");
  const bool marks_move =
      status.extend != shown_.extend || status.driver_present != shown_.driver_present;
  shown_ = status;
  if (marks_move) show_mode_marks(status.extend);
  shell_.set_item_text(MenuItem::Driver,
                       driver_item_text(status.driver_present, status.driver_update_available));
  shell_.set_item_ticked(MenuItem::Pause, status.paused);
  shell_.set_item_ticked(MenuItem::Touch, status.touch_for_all);
  auto line = status_line(status);
  if (line != status_shown_) {
    shell_.set_item_text(MenuItem::Status, line);
    shell_.set_tooltip(std::string(kTooltip) + ": " + line);
    status_shown_ = std::move(line);
  }
}

bool Tray::handle(const MenuClick& click) {
  switch (click.item) {
    case MenuItem::Status:
      break;  // disabled: never clicked
    case MenuItem::Pair:
      services_.commands.push(control::Pair{});
      break;
    case MenuItem::Pause:
      services_.commands.push(control::SetPaused{click.ticked});
      break;
    case MenuItem::Reset:
      // Reset leaves the agent paused until the user unticks Pause.
      shell_.set_item_ticked(MenuItem::Pause, true);
      services_.commands.push(control::SetPaused{true});
      services_.commands.push(control::Reconnect{});
      break;
    case MenuItem::Duplicate:
    case MenuItem::Extend: {
      const bool extend = click.item == MenuItem::Extend;
      services_.commands.push(control::SetDisplayMode{extend});
      show_mode_marks(extend);  // also undoes the shell's own toggle of a mark
      if (shown_.streaming_cars != 0) {
        services_.boxes.show_info_box(kBoxTitle,
                                      "The new screen mode applies the next time a car connects.");
      }
      break;
    }
    case MenuItem::Driver:
      services_.commands.push(control::DriverAction{});
      break;
    case MenuItem::Touch:
      services_.commands.push(control::SetTouchForAll{click.ticked});
      break;
    case MenuItem::Website:
      shell_.open_web_address(services_.website);
      break;
    case MenuItem::Updates:
      services_.commands.push(control::CheckForUpdates{});
      break;
    case MenuItem::Autostart:
      // The tick stays where the user put it even when reg fails.
      set_autostart(services_.autostart, click.ticked);
      break;
    case MenuItem::Quit:
      shell_.remove_icon();
      services_.commands.push(control::Quit{});
      return false;
  }
  return true;
}

void Tray::show_mode_marks(bool extend) {
  auto marks = mode_marks(extend, shown_.driver_present);
  shell_.set_item_ticked(MenuItem::Duplicate, marks.duplicate_ticked);
  shell_.set_item_ticked(MenuItem::Extend, marks.extend_ticked);
  shell_.set_item_enabled(MenuItem::Extend, marks.extend_enabled);
  shell_.set_item_text(MenuItem::Extend, marks.extend_text);
}

namespace {

// run_tray_loop without the wake-up on a stop, which the caller provides.
void run_loop(TrayServices services, TrayShell& shell, const std::stop_token& stop,
              std::chrono::milliseconds session_end_hold) {
  // The agent publishes on its own threads: the newest status waits here for the tray thread,
  // which the shell's wake-up brings out of its wait.
  std::mutex mutex;
  std::condition_variable stopped_changed;
  std::optional<control::HostStatus> latest;
  bool agent_stopped = false;
  control::StatusBoard& board = services.status;
  const control::CommandSender commands = services.commands;
  Tray tray(std::move(services), shell);
  tray.start(board.current());
  auto subscription = board.subscribe([&](const control::HostStatus& status) {
    {
      std::lock_guard lock(mutex);
      latest = status;
      agent_stopped = status.stopped;
    }
    stopped_changed.notify_all();
    shell.wake();
  });
  shell.on_session_end([&] {
    logger().info("the Windows session is ending: stopping the agent");
    commands.push(control::Quit{});
    {
      std::unique_lock lock(mutex);
      if (!stopped_changed.wait_for(lock, session_end_hold, [&] { return agent_stopped; })) {
        logger().warn("the agent did not stop before the session's end");
      }
    }
    shell.remove_icon();
  });
  for (;;) {
    // Looked at before the wait too: a wake-up that came while the tray was busy (ending the
    // session, say) may have been taken with the messages it handled.
    if (stop.stop_requested()) break;
    if (const auto retry = tray.icon_retry_in()) {
      if (!shell.wait_for_events_for(*retry)) tray.retry_icon();
    } else {
      shell.wait_for_events();
    }
    if (stop.stop_requested()) break;
    if (!tray.handle_events()) break;
    std::optional<control::HostStatus> status;
    {
      std::lock_guard lock(mutex);
      status.swap(latest);
    }
    if (status) tray.show(*status);
  }
  shell.on_session_end({});  // it refers to this frame
}

}  // namespace

void run_tray_loop(TrayServices services, TrayShell& shell, std::stop_token stop,
                   std::chrono::milliseconds session_end_hold) {
  std::stop_callback wake_on_stop(stop, [&shell] { shell.wake(); });
  run_loop(std::move(services), shell, stop, session_end_hold);
}

// The shell the owner's wake-up reaches, while the tray thread has one.
struct TrayThread::Waker {
  std::mutex mutex;
  TrayShell* shell = nullptr;
};

TrayThread& TrayThread::operator=(TrayThread&& other) noexcept {
  if (this != &other) {
    stop();
    waker_ = std::move(other.waker_);
    thread_ = std::move(other.thread_);
    wake_on_stop_ = std::move(other.wake_on_stop_);
  }
  return *this;
}

void TrayThread::request_stop() { thread_.request_stop(); }

void TrayThread::join() {
  if (thread_.joinable()) thread_.join();
  // On this thread, which ran any request_stop: the callback is not waited for.
  wake_on_stop_.reset();
}

void TrayThread::stop() {
  request_stop();
  join();
}

TrayThread start_tray_thread(TrayServices services, TrayShellFactory make_shell) {
  TrayThread tray;
  tray.waker_ = std::make_shared<TrayThread::Waker>();
  tray.thread_ = std::jthread([services = std::move(services), make_shell = std::move(make_shell),
                               waker = tray.waker_](std::stop_token stop) mutable {
    const auto shell = make_shell();
    if (!shell) {
      logger().warn("could not create the tray icon");
      return;
    }
    {
      std::lock_guard lock(waker->mutex);
      waker->shell = shell.get();
    }
    // A stop requested before the shell was there is seen by the loop before its first wait.
    run_loop(std::move(services), *shell, stop, kSessionEndHold);
    std::lock_guard lock(waker->mutex);
    waker->shell = nullptr;
  });
  tray.wake_on_stop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
      tray.thread_.get_stop_token(), [waker = tray.waker_] {
        std::lock_guard lock(waker->mutex);
        if (waker->shell != nullptr) waker->shell->wake();
      });
  return tray;
}

bool first_start_of_version(const std::filesystem::path& data_folder, std::string_view version) {
  const auto note = data_folder / "started-version";
  auto started = files::read_text(note);
  if (started && *started == version) return false;
  if (auto written = files::write_atomic(note, version); !written) {
    logger().debug("{}", written.error().message());
  }
  return true;
}

}  // namespace vantaglide::tray
