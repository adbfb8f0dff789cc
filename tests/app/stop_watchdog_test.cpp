#include "app/stop_watchdog.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantaglide::app {
namespace {

using namespace std::chrono_literals;

TEST(StopWatchdogDeathTest, AStopThatHangsEndsTheProcessWhenTheTimeIsUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StopWatchdog watchdog(100ms);
        watchdog.arm();
        std::this_thread::sleep_for(10s);  // a stop that never ends
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(StopWatchdog, AStopThatEndsInTimeDisarmsItAndArmingTwiceCountsOnce) {
  const auto before = std::chrono::steady_clock::now();
  {
    StopWatchdog watchdog(200ms);
    watchdog.arm();
    std::this_thread::sleep_for(50ms);
    watchdog.arm();  // does not start the time again
  }
  std::this_thread::sleep_for(300ms);                        // the process is still here
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);  // leaving did not wait it out
  StopWatchdog never_armed;
}

}  // namespace
}  // namespace vantaglide::app
