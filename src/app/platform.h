// The start-up steps that only mean something on Windows. Elsewhere they do nothing (or
// say that the facility is not there), the way a Windows PC without it would behave.
#pragma once

#include <filesystem>

#include "app/command_line.h"

namespace vantaglide::app::platform {

// Writes to the parent's console when standard output is not already valid. Failures are
// ignored.
void attach_parent_console();

// Per-monitor DPI awareness, so captured and injected coordinates are physical pixels.
// Failures are ignored.
void set_dpi_awareness();

// Keeps the GStreamer shipped with the program to its own plugins, whatever another
// GStreamer installation has put in the user's environment: the plugin path, scanner and
// registry variables are removed, the system plugin path is set to own_plugin_folder() (left
// unset, GStreamer also loads plugins from %LOCALAPPDATA%\gstreamer-1.0\plugins) and the
// registry to a file in `data_folder` (so it is not the one other programs of the same
// GStreamer version share). Call before GStreamer is first initialised. Elsewhere the system's
// GStreamer is used and the environment is left as it is.
void use_own_gstreamer(const std::filesystem::path& data_folder);

// Windows: the plugin folder of the GStreamer installed with `executable`: lib\gstreamer-1.0
// beside the executable's bin folder, absolute and without "." or "..". Empty when it cannot
// be made.
std::filesystem::path own_plugin_folder(const std::filesystem::path& executable);

}  // namespace vantaglide::app::platform
