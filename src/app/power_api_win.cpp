// The execution state belongs to the thread that sets it, and the runtime's workers take turns
// at the status board, so one thread of this object's own makes every call. It waits on a
// condition variable and a flag, not on a stop token, whose wait can hang here
// (docs/architecture.md, "Threads and their owners").
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/power_api.h"
#include "util/log.h"
#include "util/thread_name.h"
#include "util/win32.h"

namespace vantaglide::app {
namespace {

spdlog::logger& logger() { return log::get("vantaglide_host::agent"); }

class WindowsPowerApi : public PowerApi {
 public:
  ~WindowsPowerApi() override {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();  // the thread clears its request on the way out
  }

  void keep_awake(bool awake) override {
    std::lock_guard lock(mutex_);
    wanted_ = awake;
    if (!thread_.joinable() && awake) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error& e) {
        logger().warn("could not keep the PC awake: {}", e.what());
      }
    }
    changed_.notify_all();
  }

 private:
  void run() {
    set_current_thread_name("vantaglide-power");
    bool applied = false;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || wanted_ != applied; });
      if (stopping_) break;
      const bool want = wanted_;
      lock.unlock();
      set(want);
      applied = want;
      lock.lock();
    }
    if (applied) set(false);
  }

  static void set(bool awake) {
    // ES_CONTINUOUS keeps the state until the next call; ES_CONTINUOUS alone clears it.
    const EXECUTION_STATE flags =
        awake ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED : ES_CONTINUOUS;
    if (SetThreadExecutionState(flags) == 0) {
      logger().warn("could not {}: {}", awake ? "keep the PC awake" : "let the PC sleep again",
                    win32::last_error());
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool wanted_ = false;
  bool stopping_ = false;
  std::thread thread_;  // started by the first request to stay awake
};

}  // namespace

std::unique_ptr<PowerApi> system_power_api() { return std::make_unique<WindowsPowerApi>(); }

}  // namespace vantaglide::app
