// The encoder of a stream: the hardware encoder when the settings allow it and one can be
// created, else (and after its first failure, for good) OpenH264.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "video/h264_encoder.h"
#include "video/video_encoder.h"

namespace vantaglide::video {

class FallbackEncoder final : public VideoEncoder {
 public:
  // Does no encoder work; the first frame chooses the encoder. `hardware` is the platform's
  // hardware encoder (or a fake), `software` OpenH264 (create_software_encoder).
  FallbackEncoder(EncoderSettings settings, H264EncoderFactory hardware,
                  H264EncoderFactory software);
  ~FallbackEncoder() override;

  std::vector<std::uint8_t> encode(const CapturedFrame& frame) override;
  void request_keyframe() override;
  void set_bitrate(std::uint32_t kbps) override;

 private:
  EncoderConfig config(const CapturedFrame& frame) const;

  EncoderSettings settings_;
  H264EncoderFactory create_hardware_;
  H264EncoderFactory create_software_;
  std::uint32_t bitrate_kbps_;  // the latest set_bitrate, for encoders created later
  bool started_ = false;
  bool keyframe_pending_ = false;
  // A failing OpenH264 is tried again with each frame but reported once, until it works again.
  bool software_failure_reported_ = false;
  std::unique_ptr<H264Encoder> hardware_;
  std::unique_ptr<H264Encoder> software_;
};

}  // namespace vantaglide::video
