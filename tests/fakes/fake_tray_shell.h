// A notification-area shell, message boxes and a `reg` held in memory. Each records what it
// was asked; the shell keeps the menu as it would now be drawn, queues clicks the way a user's
// would arrive (a check item's tick toggled first) and waits, as a window's thread does, until
// a click or a wake-up comes. Clicks and wake-ups may come from other threads. Adds of the
// icon can be made to fail, as before the taskbar is up; a timed wait runs out at once as
// often as `timeouts` says, and then waits like the untimed one.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shell/autostart.h"
#include "shell/message_boxes.h"
#include "shell/tray_shell.h"

namespace vantaglide::testing {

class FakeTrayShell : public tray::TrayShell {
 public:
  bool create_icon(const std::vector<tray::MenuLine>& menu, std::string_view tip) override {
    std::lock_guard lock(mutex);
    created_menu = menu;
    lines = menu;
    tooltips.emplace_back(tip);
    return add_locked();
  }
  bool add_icon() override {
    std::lock_guard lock(mutex);
    return add_locked();
  }
  void remove_icon() override {
    std::lock_guard lock(mutex);
    icon_shown = false;
  }
  void set_tooltip(std::string_view text) override {
    std::lock_guard lock(mutex);
    tooltips.emplace_back(text);
  }
  void set_item_text(tray::MenuItem item, std::string_view text) override {
    std::lock_guard lock(mutex);
    line(item).text = text;
    ++text_sets[item];
  }
  void set_item_enabled(tray::MenuItem item, bool enabled) override {
    std::lock_guard lock(mutex);
    line(item).enabled = enabled;
  }
  void set_item_ticked(tray::MenuItem item, bool ticked) override {
    std::lock_guard lock(mutex);
    line(item).ticked = ticked;
  }
  tray::ShellEvents take_events() override {
    std::lock_guard lock(mutex);
    tray::ShellEvents events;
    events.clicks = std::exchange(pending, {});
    events.display_devices_changed = std::exchange(devices_changed, false);
    events.close_requested = std::exchange(close_requested, false);
    events.display_changed = std::exchange(display_changed, false);
    events.taskbar_created = std::exchange(taskbar_created, false);
    events.show_status_requested = std::exchange(status_requested, false);
    return events;
  }
  void wait_for_events() override {
    std::unique_lock lock(mutex);
    ++waits;
    arrived.wait(lock, [this] { return something_came(); });
    woken = false;
  }
  bool wait_for_events_for(std::chrono::milliseconds most) override {
    std::unique_lock lock(mutex);
    ++waits;
    timed_waits.push_back(most);
    if (!something_came() && timeouts > 0) {
      --timeouts;
      return false;
    }
    arrived.wait(lock, [this] { return something_came(); });
    woken = false;
    return true;
  }
  void show_balloon(std::string_view title, std::string_view text) override {
    std::lock_guard lock(mutex);
    if (!icon_shown) throw std::logic_error("a balloon without an icon");
    balloons.push_back({std::string(title), std::string(text)});
  }
  void wake() override {
    {
      std::lock_guard lock(mutex);
      woken = true;
    }
    arrived.notify_all();
  }
  void open_web_address(std::string_view address) override {
    std::lock_guard lock(mutex);
    opened.emplace_back(address);
  }
  void on_session_end(std::function<void()> hold) override {
    std::lock_guard lock(mutex);
    session_end = std::move(hold);
  }
  // Windows ends the session: runs what the tray set, as the window procedure would. False
  // when nothing was set.
  bool end_session() {
    std::function<void()> hold;
    {
      std::lock_guard lock(mutex);
      hold = session_end;
    }
    if (!hold) return false;
    hold();
    return true;
  }

  // The user clicks an item: refused when it is disabled, as a menu would. Like a wake-up, it
  // may come from another thread than the tray's.
  bool click(tray::MenuItem item) {
    {
      std::lock_guard lock(mutex);
      auto& l = line(item);
      if (!l.enabled) return false;
      if (l.kind == tray::ItemKind::Check) l.ticked = !l.ticked;
      pending.push_back({item, l.kind == tray::ItemKind::Check && l.ticked});
    }
    arrived.notify_all();
    return true;
  }
  int wait_count() {
    std::lock_guard lock(mutex);
    return waits;
  }
  // The display driver was installed or removed.
  void display_devices_change() {
    {
      std::lock_guard lock(mutex);
      devices_changed = true;
    }
    arrived.notify_all();
  }

  // The taskbar starts (at logon, or Explorer again): the icons it had are gone. From now on
  // adds succeed when `adds_work`.
  void announce_taskbar(bool adds_work = true) {
    {
      std::lock_guard lock(mutex);
      icon_shown = false;
      can_create = adds_work;
      taskbar_created = true;
    }
    arrived.notify_all();
  }

  // A second launch of the program asks the running one to show itself.
  void request_status() {
    {
      std::lock_guard lock(mutex);
      status_requested = true;
    }
    arrived.notify_all();
  }

  // What the tray has seen so far, read while its thread runs.
  int wait_count_timed() {
    std::lock_guard lock(mutex);
    return static_cast<int>(timed_waits.size());
  }
  bool icon_is_shown() {
    std::lock_guard lock(mutex);
    return icon_shown;
  }

  // A monitor moved, was resized, came or went.
  void display_change() {
    {
      std::lock_guard lock(mutex);
      display_changed = true;
    }
    arrived.notify_all();
  }

  // The menu line of an item. Read the fields below only while the tray's thread (if any) is
  // not running.
  tray::MenuLine& line(tray::MenuItem item) {
    auto it = std::find_if(lines.begin(), lines.end(), [item](const tray::MenuLine& l) {
      return l.kind != tray::ItemKind::Separator && l.item == item;
    });
    if (it == lines.end()) throw std::logic_error("no such item in the menu");
    return *it;
  }

  bool can_create = true;  // false: every add fails
  int adds_to_fail = 0;    // the next this many adds fail
  int timeouts = 0;        // timed waits that run out before anything comes
  int adds = 0;            // adds tried, successful or not
  bool icon_shown = false;
  std::vector<tray::MenuLine> created_menu;
  std::vector<tray::MenuLine> lines;  // the menu now
  std::vector<std::string> tooltips;  // every tooltip set, the first one included
  std::map<tray::MenuItem, int> text_sets;
  std::vector<tray::MenuClick> pending;
  bool devices_changed = false;
  bool close_requested = false;
  bool display_changed = false;
  bool taskbar_created = false;
  bool status_requested = false;
  bool woken = false;
  int waits = 0;
  std::vector<std::chrono::milliseconds> timed_waits;
  std::vector<std::pair<std::string, std::string>> balloons;  // title and text
  std::function<void()> session_end;
  std::vector<std::string> opened;

 private:
  bool add_locked() {
    ++adds;
    if (!can_create || adds_to_fail > 0) {
      if (adds_to_fail > 0) --adds_to_fail;
      return false;
    }
    icon_shown = true;
    return true;
  }
  bool something_came() const {
    return woken || !pending.empty() || devices_changed || close_requested || display_changed ||
           taskbar_created || status_requested;
  }

  std::mutex mutex;
  std::condition_variable arrived;
};

struct Box {
  std::string title, text;
  bool operator==(const Box&) const = default;
};

class FakeMessageBoxes : public tray::MessageBoxes {
 public:
  void show_info_box(std::string_view title, std::string_view text) override {
    shown.push_back({std::string(title), std::string(text)});
  }
  bool ask_yes_no(std::string_view title, std::string_view text) override {
    asked.push_back({std::string(title), std::string(text)});
    return answer;
  }

  std::vector<Box> shown;
  std::vector<Box> asked;
  bool answer = false;
};

class FakeAutostart : public tray::AutostartPlatform {
 public:
  bool run_reg(const std::vector<std::string>& args) override {
    runs.push_back(args);
    return reg_succeeds;
  }
  std::optional<std::string> executable_path() override { return path; }

  bool reg_succeeds = true;
  std::optional<std::string> path =
      R"(C:\Users\Ann Lee\AppData\Local\VantaGlide\vantaglide-host.exe)";
  std::vector<std::vector<std::string>> runs;
};

}  // namespace vantaglide::testing
