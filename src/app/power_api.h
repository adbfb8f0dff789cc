// Keeping the PC awake: what the system is asked while cars stream. Tests use a fake.
#pragma once

#include <memory>

namespace vantaglide::app {

class PowerApi {
 public:
  virtual ~PowerApi() = default;

  // true: the system and the display stay on although nobody touches the PC; false: they may
  // idle, lock and sleep again as the user's settings say. Returns at once; thread-safe.
  virtual void keep_awake(bool awake) = 0;
};

// Windows: SetThreadExecutionState on a thread of its own (the request belongs to the thread
// that makes it), cleared when the object goes. Elsewhere the test pattern needs no awake
// desktop, and nothing is asked.
std::unique_ptr<PowerApi> system_power_api();

}  // namespace vantaglide::app
