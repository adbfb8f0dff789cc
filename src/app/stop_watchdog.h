// The limit on stopping: once the agent begins to stop (Quit, Ctrl+C, SIGTERM, a self-update),
// the process must be gone within 5 seconds. Should a car session, the signalling connection
// or a thread hang on the way out, the watchdog ends the process at once when the time is up.
// The countdown waits on a condition variable and a flag, not on a stop token, whose wait can
// hang on Windows (docs/architecture.md, "Threads and their owners").
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vantaglide::app {

class StopWatchdog {
 public:
  static constexpr std::chrono::seconds kLimit{5};

  explicit StopWatchdog(std::chrono::milliseconds limit = kLimit) : limit_(limit) {}
  StopWatchdog(const StopWatchdog&) = delete;
  StopWatchdog& operator=(const StopWatchdog&) = delete;
  // Disarms: a stop that reached its end in time is left to end the process by itself.
  ~StopWatchdog();

  // Starts the countdown; later calls change nothing. Any thread may call it.
  void arm();

 private:
  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable disarmed_changed_;
  bool disarmed_ = false;
  std::thread countdown_;
};

}  // namespace vantaglide::app
