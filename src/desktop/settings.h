// The two choices the user makes in the tray that survive a restart: the display mode
// (display-mode.txt) and whether every paired car may control the PC (touch.txt).
// The values live in the process-wide flags extend_mode and touch_allowed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vantaglide::settings {

// Reads both files from the data folder and remembers their paths for later saves.
// Missing, unreadable or unknown content leaves a flag as it was, silently.
void load_settings(const std::filesystem::path& data_folder);

// "duplicate"/"mirror" -> false, "extend"/"extension" -> true, after trimming and ASCII
// lower-casing; otherwise "unknown display mode '<trimmed, lower-cased>' (duplicate or extend)".
Result<bool> parse_display_mode(std::string_view text);

// Store the flag at once, then write its file if load_settings has remembered a path.
// A failed write logs a warning; the flag keeps its new value.
void set_display_mode(bool extend);
void set_touch_allowed(bool allowed);

bool extend_mode();
bool touch_allowed();

}  // namespace vantaglide::settings
