#include "video/stream_target.h"

#include "util/log.h"

namespace vantaglide::video {
namespace {

spdlog::logger& logger() { return log::get("vantaglide_host::windows_media"); }

PictureSize encoded_size(const display::Monitor& monitor, display::Mode viewport) {
  return fit_within({monitor.width, monitor.height}, {viewport.width, viewport.height});
}

}  // namespace

Result<StreamTarget> resolve_stream_target(std::span<const display::Monitor> monitors,
                                           const display::MonitorChoice& choice,
                                           display::ConfiguredDisplay configured,
                                           display::Mode viewport) {
  auto monitor = display::select_monitor(monitors, choice, configured);
  if (!monitor) return std::unexpected(std::move(monitor.error()));
  const PictureSize encoded = encoded_size(*monitor, viewport);
  return StreamTarget{std::move(*monitor), viewport, encoded, configured};
}

std::optional<StreamTarget> refresh_stream_target(std::span<const display::Monitor> monitors,
                                                  const StreamTarget& target) {
  for (const auto& monitor : monitors) {
    // Names as Windows spells them: the capture looks its output up by the same text.
    if (monitor.device_name != target.monitor.device_name) continue;
    StreamTarget refreshed = target;
    refreshed.monitor = monitor;
    refreshed.encoded = encoded_size(monitor, target.viewport);
    return refreshed;
  }
  return std::nullopt;
}

std::optional<StreamTarget> SharedStreamTarget::current() const {
  std::lock_guard lock(mutex_);
  if (away_) return std::nullopt;
  return target_;
}

void SharedStreamTarget::set(StreamTarget target) {
  std::lock_guard lock(mutex_);
  target_ = std::move(target);
  away_ = false;
}

bool SharedStreamTarget::refresh(std::span<const display::Monitor> monitors) {
  std::lock_guard lock(mutex_);
  if (!target_) return false;
  auto refreshed = refresh_stream_target(monitors, *target_);
  if (!refreshed) {
    if (away_) return false;
    away_ = true;
    logger().warn("{} left the desktop; its stream's touches are dropped until it is back",
                  target_->monitor.device_name);
    return true;
  }
  const bool changed = away_ || *refreshed != *target_;
  if (changed) {
    const auto& m = refreshed->monitor;
    logger().info("stream follows {} at ({},{}) {}x{}, encoded {}x{}", m.device_name, m.x, m.y,
                  m.width, m.height, refreshed->encoded.width, refreshed->encoded.height);
  }
  target_ = std::move(*refreshed);
  away_ = false;
  return changed;
}

}  // namespace vantaglide::video
