#include "app/stop_watchdog.h"

#include <stdlib.h>  // _exit, on Windows too

#include <cstdio>

#include "util/log.h"

namespace vantaglide::app {

StopWatchdog::~StopWatchdog() {
  std::jthread countdown;
  {
    std::lock_guard lock(mutex_);
    countdown = std::move(countdown_);
  }
  // Leaving the scope requests the stop, which ends the countdown's wait, and joins it.
}

void StopWatchdog::arm() {
  std::lock_guard lock(mutex_);
  if (countdown_.joinable()) return;
  countdown_ = std::jthread([limit = limit_](std::stop_token stop) {
    std::mutex mutex;
    std::unique_lock lock(mutex);
    std::condition_variable_any().wait_for(lock, stop, limit, [] { return false; });
    if (stop.stop_requested()) return;  // disarmed
    auto& logger = log::get("vantaglide_host::agent");
    logger.error("the agent did not stop within {:.1f} s; ending the process",
                 std::chrono::duration<double>(limit).count());
    logger.flush();
    std::fflush(nullptr);
    ::_exit(1);  // what hangs cannot be waited for: nothing else runs on the way out
  });
}

}  // namespace vantaglide::app
