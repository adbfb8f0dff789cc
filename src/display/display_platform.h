// Everything the display code asks of the platform, gathered so that one value can travel with
// the blocking work: the display configuration calls, the display driver's calls, and a clock
// for the waits. The system's by default; tests pass fakes.
#pragma once

#include <chrono>

#include "display/display_api.h"
#include "display/driver_api.h"

namespace vantaglide::display {

// Time for the waits that poll the display layout.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Blocks the calling thread.
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The steady clock and a real sleep.
Clock& system_clock();

// Borrowed references: whatever they refer to outlives every call that uses them.
struct DisplayPlatform {
  DisplayApi& display;
  DriverApi& driver;
  Clock& clock;
};

DisplayPlatform system_display_platform();

}  // namespace vantaglide::display
