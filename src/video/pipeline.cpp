#include "video/pipeline.h"

#include "display/monitors.h"
#include "util/log.h"
#include "video/capture_source.h"
#include "video/fallback_encoder.h"

namespace vantaglide::video {

std::expected<VideoPipeline, std::string> VideoPipelineFactory::open_video_pipeline(
    display::Mode viewport, std::uint32_t kbps) const {
  // Resolved afresh for every stream, so a changed desktop layout is followed.
  const auto monitors = display::list_monitors();
  auto monitor = display::select_monitor(monitors, monitor_);
  if (!monitor) return std::unexpected(monitor.error());
  log::get("vantaglide_host::windows_media").info("{}", display::capturing_monitor_message(*monitor));
  auto source = open_capture_source(*monitor, viewport);
  if (!source) return std::unexpected(source.error());
  EncoderSettings settings{.frame_rate = viewport.refresh_hz,
                           .bitrate_kbps = kbps,
                           .keyframe_interval_s = kKeyframeIntervalS,
                           .kind = encoder_kind_};
  return VideoPipeline{std::move(*source), std::make_unique<FallbackEncoder>(settings)};
}

}  // namespace vantaglide::video
