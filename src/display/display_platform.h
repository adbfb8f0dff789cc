// Everything the display code asks of the platform, borrowed from the platform environment so
// that one value can travel with the blocking work: the display configuration calls, the
// display driver's calls, and a clock for the waits.
#pragma once

#include "display/display_api.h"
#include "display/driver_api.h"
#include "util/clock.h"

namespace vantaglide::display {

// Borrowed references: whatever they refer to outlives every call that uses them.
struct DisplayPlatform {
  DisplayApi& display;
  DriverApi& driver;
  Clock& clock;
};

}  // namespace vantaglide::display
