#include "rtc/playout_delay_controller.h"

#include <gtest/gtest.h>

namespace vantaglide::rtc {
namespace {

using namespace std::chrono_literals;
using Ms = PlayoutDelayController::Ms;
using Clock = PlayoutDelayController::Clock;

constexpr Ms kFrame{33};

TEST(PlayoutDelayController, AsksForWhatARetransmissionNeedsOnlyOnALossyLongLink) {
  struct Case {
    const char* name;
    Ms round_trip;
    Ms jitter;
    bool loss;
    Ms expected;
  };
  const Case cases[] = {
      {"clean link, long round trip", 200ms, 10ms, false, 0ms},
      {"loss on a short round trip", 90ms, 5ms, true, 0ms},
      {"loss just inside the freeze gap", 97ms, 10ms, true, 0ms},
      {"loss, a need too small to ask for", 100ms, 14ms, true, 0ms},  // 11: 20 ms
      {"loss, the smallest need asked for", 159ms, 4ms, true, 50ms},  // 50
      {"loss on a long round trip", 190ms, 12ms, true, 100ms},        // 190+24+33-150 = 97
      {"rounded up to 10 ms", 170ms, 0ms, true, 60ms},                // 53
      {"at most the maximum", 900ms, 40ms, true, 400ms},
  };
  for (const auto& c : cases) {
    PlayoutDelayController controller;
    const auto start = Clock::time_point{} + 1h;
    controller.measured(c.round_trip, c.jitter, kFrame);
    if (c.loss) controller.loss_seen(start);
    auto change = controller.update(start + 1s);
    EXPECT_EQ(controller.current(), c.expected) << c.name;
    EXPECT_EQ(change.has_value(), c.expected != 0ms) << c.name;
  }
}

TEST(PlayoutDelayController, RaisesAtOnceLowersOnlyAfterItsHoldAndGoesBackToZeroWhenQuiet) {
  PlayoutDelayController controller;
  auto now = Clock::time_point{} + 1h;
  controller.loss_seen(now);
  controller.measured(200ms, 10ms, kFrame);  // needs 110
  ASSERT_TRUE(controller.update(now));
  EXPECT_EQ(controller.current(), 110ms);

  // A longer round trip raises at once; a shorter one keeps the delay within the hold.
  now += 1s;
  controller.measured(230ms, 10ms, kFrame);
  ASSERT_TRUE(controller.update(now));
  EXPECT_EQ(controller.current(), 140ms);
  const auto raised = now;
  for (auto rtt : {180ms, 230ms, 170ms, 200ms}) {
    now += 2s;
    controller.loss_seen(now);
    controller.measured(rtt, 10ms, kFrame);
    EXPECT_FALSE(controller.update(now)) << rtt.count();
  }
  EXPECT_EQ(controller.current(), 140ms);

  // After the hold, a need close to the current delay keeps it; a clearly lower one lowers.
  now = raised + PlayoutDelayController::kLowerHold;
  controller.loss_seen(now);
  controller.measured(220ms, 10ms, kFrame);  // needs 130: within the margin
  EXPECT_FALSE(controller.update(now));
  controller.measured(180ms, 10ms, kFrame);  // needs 90
  auto lowered = controller.update(now);
  ASSERT_TRUE(lowered);
  EXPECT_EQ(lowered->delay, 90ms);

  // Quiet: the delay stays while the last loss is recent, then goes back to 0 once.
  const auto last_loss = now;
  now = last_loss + PlayoutDelayController::kLossMemory - 1s;
  EXPECT_FALSE(controller.update(now));
  now = last_loss + PlayoutDelayController::kLossMemory;
  auto quiet = controller.update(now);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->delay, 0ms);
  EXPECT_EQ(quiet->reason, "no loss for 10 s");
  EXPECT_FALSE(controller.update(now + 1s));

  // New loss brings it back at once.
  controller.loss_seen(now + 2s);
  auto again = controller.update(now + 2s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->delay, 90ms);
}

TEST(PlayoutDelayController, AQuietSpellRightAfterARaiseWaitsForTheHold) {
  PlayoutDelayController controller;
  auto now = Clock::time_point{} + 1h;
  controller.measured(200ms, 10ms, kFrame);
  controller.loss_seen(now);
  ASSERT_TRUE(controller.update(now));
  controller.measured(300ms, 10ms, kFrame);
  ASSERT_TRUE(controller.update(now + 9s));    // raised late in the loss memory
  EXPECT_FALSE(controller.update(now + 11s));  // quiet, but the raise was 2 s ago
  auto quiet = controller.update(now + 19s);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->delay, 0ms);
}

}  // namespace
}  // namespace vantaglide::rtc
