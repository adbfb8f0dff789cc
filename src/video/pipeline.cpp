#include "video/pipeline.h"

#include "display/monitors.h"
#include "util/log.h"
#include "video/fallback_encoder.h"
#include "video/software_encoder.h"

namespace vantaglide::video {

Result<VideoPipeline> VideoPipelineFactory::open_video_pipeline(display::Mode viewport,
                                                                std::uint32_t kbps) const {
  // Resolved once for every stream; from then on the stream keeps to its monitor.
  const auto monitors = display::list_monitors(platform_.display);
  auto target = resolve_stream_target(monitors, monitor_, configured_(), viewport);
  if (!target) return std::unexpected(std::move(target.error()));
  log::get("vantaglide_host::windows_media")
      .info("{}", display::capturing_monitor_message(target->monitor));
  auto source = platform_.open_capture_source(target->monitor, viewport);
  if (!source) return std::unexpected(std::move(source.error()));
  EncoderSettings settings{.frame_rate = viewport.refresh_hz,
                           .bitrate_kbps = kbps,
                           .keyframe_interval_s = kKeyframeIntervalS,
                           .kind = encoder_kind_,
                           .viewport = {viewport.width, viewport.height}};
  return VideoPipeline{std::move(*source),
                       std::make_unique<FallbackEncoder>(
                           settings, platform_.create_hardware_encoder, &create_software_encoder),
                       platform_.enter_encode_thread, std::move(*target)};
}

std::vector<display::Monitor> VideoPipelineFactory::list_monitors() const {
  return display::list_monitors(platform_.display);
}

}  // namespace vantaglide::video
