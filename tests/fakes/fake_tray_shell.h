// A notification-area shell, message boxes and a `reg` held in memory. Each records what it
// was asked; the shell keeps the menu as it would now be drawn and queues clicks the way a
// user's would arrive (a check item's tick toggled first).
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "desktop/autostart.h"
#include "desktop/message_boxes.h"
#include "desktop/tray_shell.h"

namespace vantaglide::testing {

class FakeTrayShell : public tray::TrayShell {
 public:
  bool create_icon(const std::vector<tray::MenuLine>& menu, std::string_view tip) override {
    if (!can_create) return false;
    created_menu = menu;
    lines = menu;
    tooltips.emplace_back(tip);
    icon_shown = true;
    return true;
  }
  void remove_icon() override { icon_shown = false; }
  void set_tooltip(std::string_view text) override { tooltips.emplace_back(text); }
  void set_item_text(tray::MenuItem item, std::string_view text) override {
    line(item).text = text;
    ++text_sets[item];
  }
  void set_item_enabled(tray::MenuItem item, bool enabled) override {
    line(item).enabled = enabled;
  }
  void set_item_ticked(tray::MenuItem item, bool ticked) override { line(item).ticked = ticked; }
  std::vector<tray::MenuClick> take_clicks() override { return std::exchange(pending, {}); }
  void open_web_address(std::string_view address) override { opened.emplace_back(address); }

  // The user clicks an item: refused when it is disabled, as a menu would.
  bool click(tray::MenuItem item) {
    auto& l = line(item);
    if (!l.enabled) return false;
    if (l.kind == tray::ItemKind::Check) l.ticked = !l.ticked;
    pending.push_back({item, l.kind == tray::ItemKind::Check && l.ticked});
    return true;
  }

  tray::MenuLine& line(tray::MenuItem item) {
    auto it = std::find_if(lines.begin(), lines.end(), [item](const tray::MenuLine& l) {
      return l.kind != tray::ItemKind::Separator && l.item == item;
    });
    if (it == lines.end()) throw std::logic_error("no such item in the menu");
    return *it;
  }

  bool can_create = true;
  bool icon_shown = false;
  std::vector<tray::MenuLine> created_menu;
  std::vector<tray::MenuLine> lines;  // the menu now
  std::vector<std::string> tooltips;  // every tooltip set, the first one included
  std::map<tray::MenuItem, int> text_sets;
  std::vector<tray::MenuClick> pending;
  std::vector<std::string> opened;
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
