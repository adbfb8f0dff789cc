// Time as the timing rules see it: the steady clock and a blocking sleep, behind an interface
// so that tests drive the rules on a clock of their own.
#pragma once

#include <chrono>
#include <memory>

namespace vantaglide {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Blocks the calling thread.
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The steady clock and a real sleep. Thread-safe.
std::unique_ptr<Clock> system_clock();
// One such clock for the whole process.
Clock& steady_clock();

}  // namespace vantaglide
