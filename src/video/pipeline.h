// The video-pipeline factory: for each stream, a source of pictures and an encoder for them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "display/display_api.h"
#include "display/mode.h"
#include "display/monitor_choice.h"
#include "util/error.h"
#include "video/capture_source.h"
#include "video/encode_thread.h"
#include "video/encoder_kind.h"
#include "video/frame_source.h"
#include "video/h264_encoder.h"
#include "video/stream_target.h"
#include "video/video_encoder.h"

namespace vantaglide::video {

// What one stream's encode thread owns, and what the stream shows.
struct VideoPipeline {
  std::unique_ptr<FrameSource> source;
  std::unique_ptr<VideoEncoder> encoder;
  EncodeThreadSetup enter_thread;  // empty: nothing to set up
  StreamTarget target;             // the monitor the source captures; the stream keeps it
};

// The platform's parts a stream is built from. `display` is borrowed and outlives the factory.
struct VideoPlatform {
  display::DisplayApi& display;
  CaptureSourceFactory open_capture_source;
  H264EncoderFactory create_hardware_encoder;
  EncodeThreadSetup enter_encode_thread;
};

// Built once at start-up from the command line; shared by all sessions (it holds no mutable
// state, so any thread may call it).
class VideoPipelineFactory {
 public:
  static constexpr std::uint32_t kKeyframeIntervalS = 10;

  VideoPipelineFactory(VideoPlatform platform, display::MonitorChoice monitor,
                       display::ConfiguredDisplaySource configured, EncoderKind encoder)
      : platform_(std::move(platform)),
        monitor_(std::move(monitor)),
        configured_(std::move(configured)),
        encoder_kind_(encoder) {}

  // A source and an encoder for a car's stream, with the stream's target resolved from the
  // monitor choice: `viewport` is the car's video area with its frame rate in refresh_hz, `kbps`
  // the starting bitrate. Creates no capture or encoder resources yet; the encode thread does on
  // its first frame. The error is for the "stream ended" line. Blocking: it enumerates the
  // monitors.
  Result<VideoPipeline> open_video_pipeline(display::Mode viewport, std::uint32_t kbps) const;

  // The desktop's monitors now, for refreshing the targets of running streams. Blocking.
  std::vector<display::Monitor> list_monitors() const;

  const display::MonitorChoice& monitor_choice() const { return monitor_; }
  EncoderKind encoder_kind() const { return encoder_kind_; }

 private:
  VideoPlatform platform_;
  display::MonitorChoice monitor_;
  display::ConfiguredDisplaySource configured_;
  EncoderKind encoder_kind_;
};

}  // namespace vantaglide::video
