// A clock that only moves when the code under test sleeps, so waits of seconds take no time.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "util/clock.h"

namespace vantaglide::testing {

class FakeClock : public Clock {
 public:
  TimePoint now() override { return now_; }
  void sleep_for(std::chrono::milliseconds duration) override {
    sleeps.push_back(duration);
    now_ += duration;
    if (on_sleep) on_sleep();
  }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - TimePoint{});
  }

  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void()> on_sleep;

 private:
  TimePoint now_{};
};

}  // namespace vantaglide::testing
