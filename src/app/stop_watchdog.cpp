#include "app/stop_watchdog.h"

#include <stdlib.h>  // _exit, on Windows too

#include <cstdio>

#include "util/log.h"

namespace vantaglide::app {

StopWatchdog::~StopWatchdog() {
  std::thread countdown;
  {
    std::lock_guard lock(mutex_);
    disarmed_ = true;
    countdown = std::move(countdown_);
  }
  disarmed_changed_.notify_all();
  if (countdown.joinable()) countdown.join();
}

void StopWatchdog::arm() {
  std::lock_guard lock(mutex_);
  if (countdown_.joinable() || disarmed_) return;
  countdown_ = std::thread([this] {
    {
      std::unique_lock lock(mutex_);
      if (disarmed_changed_.wait_for(lock, limit_, [this] { return disarmed_; })) return;
    }
    auto& logger = log::get("vantaglide_host::agent");
    logger.error("the agent did not stop within {:.1f} s; ending the process",
                 std::chrono::duration<double>(limit_).count());
    logger.flush();
    std::fflush(nullptr);
    ::_exit(1);  // what hangs cannot be waited for: nothing else runs on the way out
  });
}

}  // namespace vantaglide::app
