// The video-pipeline factory: for each stream, a source of pictures and an encoder for them.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "display/mode.h"
#include "display/monitor_choice.h"
#include "video/encoder_kind.h"
#include "video/frame_source.h"
#include "video/video_encoder.h"

namespace vantaglide::video {

// What one stream's encode thread owns.
struct VideoPipeline {
  std::unique_ptr<FrameSource> source;
  std::unique_ptr<VideoEncoder> encoder;
};

// Built once at start-up from the command line; shared by all sessions (it holds no mutable
// state, so any thread may call it).
class VideoPipelineFactory {
 public:
  static constexpr std::uint32_t kKeyframeIntervalS = 10;

  VideoPipelineFactory(display::MonitorChoice monitor, EncoderKind encoder)
      : monitor_(std::move(monitor)), encoder_kind_(encoder) {}

  // A source and an encoder for a car's stream: `viewport` is the car's video area with its
  // frame rate in refresh_hz, `kbps` the starting bitrate. Creates no capture or encoder
  // resources yet; the encode thread does on its first frame. An error is a text for the
  // "stream ended" line.
  std::expected<VideoPipeline, std::string> open_video_pipeline(display::Mode viewport,
                                                                std::uint32_t kbps) const;

  const display::MonitorChoice& monitor_choice() const { return monitor_; }
  EncoderKind encoder_kind() const { return encoder_kind_; }

 private:
  display::MonitorChoice monitor_;
  EncoderKind encoder_kind_;
};

}  // namespace vantaglide::video
