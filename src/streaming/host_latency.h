// How long the host holds a frame: from its capture to its hand-over to the WebRTC stack,
// summed up once a second so a user can see at DEBUG where the time goes on their PC.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace vantaglide::streaming {

class HostLatency {
 public:
  using Clock = std::chrono::steady_clock;

  struct Summary {
    std::chrono::microseconds median;
    std::chrono::microseconds max;
    std::size_t frames;
  };

  // Adds one frame's time from capture to sending. When a second or more has passed since
  // the window began, returns the window's summary and starts the next one.
  std::optional<Summary> add(Clock::duration latency, Clock::time_point now);

 private:
  std::vector<Clock::duration> window_;
  std::optional<Clock::time_point> window_start_;
};

}  // namespace vantaglide::streaming
