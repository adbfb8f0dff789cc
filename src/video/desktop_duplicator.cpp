#include "video/desktop_duplicator.h"

#include "util/log.h"

namespace vantaglide::video {
namespace {

spdlog::logger& logger() { return log::get("vantaglide_host::capture_dxgi"); }

}  // namespace

DesktopDuplicator::DesktopDuplicator(std::string device_name, std::unique_ptr<DuplicationApi> api,
                                     std::unique_ptr<Clock> clock)
    : device_name_(std::move(device_name)), api_(std::move(api)), clock_(std::move(clock)) {
  const auto now = clock_->now();
  last_frame_at_ = now - kRepeatInterval;
  retry_at_ = now;
}

Result<std::optional<CapturedFrame>> DesktopDuplicator::next_frame() {
  if (!duplication_) {
    if (clock_->now() < retry_at_) return std::nullopt;
    auto created = DesktopDuplication::create(*api_, device_name_);
    if (!created) {
      logger().warn("capture unavailable: {}; retrying", created.error().message());
      retry_at_ = clock_->now() + kRetryInterval;
      return std::nullopt;
    }
    logger().info("capturing {}", device_name_);
    duplication_.emplace(std::move(*created));
  }

  auto outcome = duplication_->acquire(kAcquireTimeoutMs);
  const auto now = clock_->now();
  if (!outcome) {
    logger().warn("capture error: {}; recreating", outcome.error().message());
    duplication_.reset();
    retry_at_ = now + kRetryInterval;
    return std::nullopt;
  }
  switch (*outcome) {
    case DesktopDuplication::Outcome::NewImage:
      last_frame_at_ = now;
      return copy_with_pointer();
    case DesktopDuplication::Outcome::NoNewImage:
      if (now - last_frame_at_ >= kRepeatInterval && !duplication_->image().empty()) {
        last_frame_at_ = now;
        return copy_with_pointer();
      }
      return std::nullopt;
    case DesktopDuplication::Outcome::AccessLost:
      logger().info("desktop duplication lost; recreating");
      duplication_.reset();
      retry_at_ = now;  // the next call makes a new one at once
      return std::nullopt;
  }
  return std::nullopt;
}

void DesktopDuplicator::recycle(CapturedFrame frame) { spare_ = std::move(frame.data); }

CapturedFrame DesktopDuplicator::copy_with_pointer() {
  CapturedFrame frame{std::move(spare_), duplication_->width(), duplication_->height()};
  spare_ = {};
  frame.data.assign(duplication_->image().begin(), duplication_->image().end());
  draw_pointer(frame, duplication_->pointer());
  return frame;
}

}  // namespace vantaglide::video
