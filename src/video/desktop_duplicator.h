// The desktop of one monitor as a FrameSource, read with DXGI desktop duplication. It keeps a
// stream alive on a static screen by repeating the last image every 500 ms, and recovers by
// itself when the duplication is lost (at once) or cannot be made (every 500 ms), so its
// next_frame never fails for good.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/clock.h"
#include "video/desktop_duplication.h"
#include "video/duplication_api.h"
#include "video/frame_source.h"

namespace vantaglide::video {

class DesktopDuplicator final : public FrameSource {
 public:
  static constexpr std::chrono::milliseconds kRepeatInterval{500};
  static constexpr std::chrono::milliseconds kRetryInterval{500};
  static constexpr std::uint32_t kAcquireTimeoutMs = 4;

  // `device_name` is the monitor's GDI name (\\.\DISPLAY1). Does no DXGI work yet.
  DesktopDuplicator(std::string device_name, std::unique_ptr<DuplicationApi> api,
                    std::unique_ptr<Clock> clock);

  // A new desktop image with the pointer drawn in, the last one again once 500 ms passed
  // without a change, or nothing. Waits at most 4 ms for a change, apart from the calls that
  // make a new duplication.
  Result<std::optional<CapturedFrame>> next_frame() override;
  void recycle(CapturedFrame frame) override;

 private:
  CapturedFrame copy_with_pointer();

  std::string device_name_;
  std::unique_ptr<DuplicationApi> api_;
  std::unique_ptr<Clock> clock_;
  std::optional<DesktopDuplication> duplication_;
  Clock::TimePoint last_frame_at_;
  Clock::TimePoint retry_at_;
  std::vector<std::uint8_t> spare_;  // a recycled frame's buffer
};

}  // namespace vantaglide::video
