#include "streaming/host_latency.h"

#include <gtest/gtest.h>

namespace vantaglide::streaming {
namespace {

using namespace std::chrono_literals;
using Clock = HostLatency::Clock;

TEST(HostLatency, SumsUpEachSecond) {
  HostLatency latency;
  const Clock::time_point t0{};
  EXPECT_FALSE(latency.add(12ms, t0));
  EXPECT_FALSE(latency.add(30ms, t0 + 400ms));
  EXPECT_FALSE(latency.add(9ms, t0 + 800ms));
  const auto first = latency.add(14ms, t0 + 1s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->median, 14ms);  // of 9, 12, 14, 30: the upper middle
  EXPECT_EQ(first->max, 30ms);
  EXPECT_EQ(first->frames, 4u);

  // The next window starts where the last ended and knows nothing of it.
  EXPECT_FALSE(latency.add(5ms, t0 + 1500ms));
  const auto second = latency.add(7ms, t0 + 2s);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->median, 7ms);
  EXPECT_EQ(second->max, 7ms);
  EXPECT_EQ(second->frames, 2u);
}

}  // namespace
}  // namespace vantaglide::streaming
