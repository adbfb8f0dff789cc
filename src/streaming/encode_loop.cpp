#include "streaming/encode_loop.h"

#include <algorithm>
#include <thread>

namespace vantaglide::streaming {

PacingClock PacingClock::system() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::steady_clock::time_point t) { std::this_thread::sleep_until(t); }};
}

std::chrono::nanoseconds frame_interval(std::uint32_t frame_rate) {
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(1e9 / static_cast<double>(std::max(frame_rate, 1u))));
}

Result<void> run_encode_loop(video::FrameSource& source, video::VideoEncoder& encoder,
                             const std::atomic<bool>& stop, CommandQueue& commands,
                             FrameOutlet& outlet, std::chrono::nanoseconds interval,
                             const PacingClock& clock) {
  auto last = clock.now();
  while (!stop.load() && !outlet.closed()) {
    for (const auto& command : commands.drain()) {
      if (std::holds_alternative<Keyframe>(command)) {
        encoder.request_keyframe();
      } else {
        encoder.set_bitrate(std::get<Bitrate>(command).kbps);
      }
    }
    auto frame = source.next_frame();
    if (!frame) return std::unexpected(std::move(frame.error()));
    if (*frame) {
      const auto captured_at = clock.now();
      auto bytes = encoder.encode(**frame);
      source.recycle(std::move(**frame));
      if (!bytes.empty() &&
          outlet.offer({std::move(bytes), captured_at}) == FrameOutlet::Offer::Closed) {
        break;
      }
    }
    const auto next = last + interval;
    const auto now = clock.now();
    if (now < next) {
      clock.sleep_until(next);
      last = next;
    } else {
      last = now;
    }
  }
  return {};
}

}  // namespace vantaglide::streaming
