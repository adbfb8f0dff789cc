// The work of the `list` and `set-mode` subcommands. Output goes to `out`; a failure comes back
// as the text the command line shows after "error: ".
#pragma once

#include <expected>
#include <ostream>
#include <span>
#include <string>

#include "display/display_api.h"
#include "display/monitor_choice.h"
#include "display/monitors.h"
#include "util/error.h"

namespace vantaglide::display {

// One line of `list`, line break included:
// 1: \\.\DISPLAY1  "DELL U2720Q"  [NVIDIA GeForce RTX 3070]  3840x2160@60Hz at (0,0)  primary
std::string monitor_line(const Monitor& monitor);

// Prints every monitor; no monitors is a failure.
Result<void> run_list(DisplayApi& api, std::ostream& out);

// `args` are the arguments after "set-mode"; the mode is the last of them that parses as one.
// `choice` comes from --monitor (Configured without it, which here means the primary monitor:
// subcommands run before the settings are loaded).
Result<void> run_set_mode(std::span<const std::string> args, const MonitorChoice& choice,
                          DisplayApi& api, std::ostream& out);

}  // namespace vantaglide::display
