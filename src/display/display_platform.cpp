#include "display/display_platform.h"

#include <thread>

namespace vantaglide::display {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

}  // namespace

Clock& system_clock() {
  static SteadyClock clock;
  return clock;
}

DisplayPlatform system_display_platform() {
  return {system_display_api(), system_driver_api(), system_clock()};
}

}  // namespace vantaglide::display
