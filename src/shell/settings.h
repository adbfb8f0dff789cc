// The two choices the user makes in the tray that survive a restart: the display mode
// (display-mode.txt) and whether every paired car may control the PC (touch.txt). One object
// for the process, made at start-up and passed down to what reads or changes them.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vantaglide::settings {

// "duplicate"/"mirror" -> false, "extend"/"extension" -> true, after trimming and ASCII
// lower-casing; otherwise "unknown display mode '<trimmed, lower-cased>' (duplicate or extend)".
Result<bool> parse_display_mode(std::string_view text);

class Settings {
 public:
  // Both off, saved nowhere.
  Settings() = default;
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // Reads both files from the data folder and saves there from then on. Missing, unreadable
  // or unknown content leaves a setting off; only an unreadable file is logged.
  static std::unique_ptr<Settings> load(const std::filesystem::path& data_folder);

  // Store the value at once, then write its file when the settings came from a folder. A
  // failed write logs a warning; the value stays. Safe from any thread.
  void set_display_mode(bool extend);
  void set_touch_allowed(bool allowed);

  bool extend_mode() const;
  bool touch_allowed() const;

 private:
  // A setting with its file; the lock is held across the write so that two saves of the same
  // setting never interleave.
  struct Slot {
    mutable std::mutex mutex;
    bool on = false;
    std::optional<std::filesystem::path> path;

    bool get() const;
    void set(bool value, std::string_view word, std::string_view what);
  };

  Slot extend_;
  Slot touch_;
};

}  // namespace vantaglide::settings
