#include "util/clock.h"

#include <thread>

namespace vantaglide {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

}  // namespace

std::unique_ptr<Clock> system_clock() { return std::make_unique<SteadyClock>(); }

Clock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace vantaglide
