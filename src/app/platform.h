// The start-up steps that only mean something on Windows. Elsewhere they do nothing (or
// say that the facility is not there), the way a Windows PC without it would behave.
#pragma once

#include "app/command_line.h"

namespace vantaglide::app::platform {

// Writes to the parent's console when standard output is not already valid. Failures are
// ignored.
void attach_parent_console();

// Per-monitor DPI awareness, so captured and injected coordinates are physical pixels.
// Failures are ignored.
void set_dpi_awareness();

}  // namespace vantaglide::app::platform
