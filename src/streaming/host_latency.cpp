#include "streaming/host_latency.h"

#include <algorithm>

namespace vantaglide::streaming {

std::optional<HostLatency::Summary> HostLatency::add(Clock::duration latency,
                                                     Clock::time_point now) {
  if (!window_start_) window_start_ = now;
  window_.push_back(latency);
  if (now - *window_start_ < std::chrono::seconds(1)) return std::nullopt;

  // The upper median: for an even count the later of the two middle values.
  auto middle = window_.begin() + static_cast<std::ptrdiff_t>(window_.size() / 2);
  std::nth_element(window_.begin(), middle, window_.end());
  const Summary summary{std::chrono::duration_cast<std::chrono::microseconds>(*middle),
                        std::chrono::duration_cast<std::chrono::microseconds>(
                            *std::max_element(window_.begin(), window_.end())),
                        window_.size()};
  window_.clear();
  window_start_ = now;
  return summary;
}

}  // namespace vantaglide::streaming
