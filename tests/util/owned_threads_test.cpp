#include "util/owned_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "support/log_capture.h"

namespace vantaglide {
namespace {

// Work that waits until it is asked to stop, as an update check waits on its box.
void wait_for_stop(const std::stop_token& stop) {
  std::mutex mutex;
  std::unique_lock lock(mutex);
  std::condition_variable_any().wait(lock, stop, [] { return false; });
}

// The stop asks every owned thread to stop and returns once all have ended; after it, no
// thread starts (the caller is told, so work it waits for is not counted as running).
TEST(OwnedThreads, StopAndJoinEndsEveryThreadAndRefusesNewOnes) {
  testing::LogCapture log;
  OwnedThreads threads;
  std::atomic<int> ended{0};
  for (const char* name : {"vantaglide-update", "vantaglide-driver"}) {
    ASSERT_TRUE(threads.start(name, [&](std::stop_token stop) {
      wait_for_stop(stop);
      ++ended;
    }));
  }
  EXPECT_EQ(threads.running(), 2u);
  threads.stop_and_join();
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(threads.running(), 0u);

  bool ran = false;
  EXPECT_FALSE(threads.start("vantaglide-box", [&](std::stop_token) { ran = true; }));
  threads.stop_and_join();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(log.has(
      " WARN vantaglide_host::agent: not starting thread vantaglide-box: the agent is stopping\n"));
}

// request_stop only asks: the threads end by themselves and are joined later.
TEST(OwnedThreads, RequestStopReachesRunningThreadsWithoutWaiting) {
  OwnedThreads threads;
  std::atomic<bool> stopped{false};
  std::atomic<bool> release{false};
  ASSERT_TRUE(threads.start("vantaglide-update", [&](std::stop_token stop) {
    wait_for_stop(stop);
    stopped = true;
    while (!release) std::this_thread::yield();
  }));
  threads.request_stop();  // returns although the thread still runs
  while (!stopped) std::this_thread::yield();
  EXPECT_EQ(threads.running(), 1u);
  release = true;
  threads.stop_and_join();
  EXPECT_EQ(threads.running(), 0u);
}

}  // namespace
}  // namespace vantaglide
