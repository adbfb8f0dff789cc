#include "app/keep_awake.h"

#include <gtest/gtest.h>

#include <optional>

#include "fakes/fake_power_api.h"

namespace vantaglide::app {
namespace {

using control::HostStatus;

// The PC is asked to stay awake once when the first car streams and let go once when the last
// one stops, whatever else in the status changes meanwhile.
TEST(AwakeWhileStreaming, FollowsTheStreamingCars) {
  struct Step {
    std::uint32_t cars;
    bool online;
  };
  struct Case {
    const char* name;
    std::uint32_t cars_at_start;
    std::vector<Step> steps;
    std::vector<bool> requests;  // while it follows, then after it is gone
  };
  const Case cases[] = {
      {"nothing streams", 0, {{0, true}, {0, false}}, {}},
      {"one car, then two, then none",
       0,
       {{1, true}, {2, true}, {1, false}, {0, false}},
       {true, false}},
      {"streams again",
       0,
       {{1, true}, {0, true}, {3, true}, {0, true}},
       {true, false, true, false}},
      {"a car streams when it starts", 1, {}, {true, false}},
      {"gone while a car streams", 0, {{2, true}}, {true, false}},
  };
  for (const auto& c : cases) {
    testing::FakePowerApi power;
    HostStatus first;
    first.streaming_cars = c.cars_at_start;
    control::StatusBoard board(first);
    {
      const AwakeWhileStreaming awake(board, power);
      for (const auto& step : c.steps) {
        board.update([&](HostStatus& s) {
          s.streaming_cars = step.cars;
          s.online = step.online;
        });
      }
    }
    EXPECT_EQ(power.requests(), c.requests) << c.name;
  }
}

// The agent's stop closes the streams; a count that has not caught up by then keeps nothing on.
TEST(AwakeWhileStreaming, LetsGoWhenTheAgentStops) {
  testing::FakePowerApi power;
  control::StatusBoard board;
  std::optional<AwakeWhileStreaming> awake(std::in_place, board, power);
  board.update([](HostStatus& s) { s.streaming_cars = 1; });
  board.update([](HostStatus& s) { s.stopped = true; });
  EXPECT_EQ(power.requests(), (std::vector<bool>{true, false}));
  awake.reset();
  EXPECT_EQ(power.requests(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace vantaglide::app
