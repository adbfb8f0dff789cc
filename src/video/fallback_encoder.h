// The encoder of a stream: the hardware encoder when the settings allow it and one can be
// created, else (and after its first failure, for good) OpenH264.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "video/hardware_encoder.h"
#include "video/software_encoder.h"
#include "video/video_encoder.h"

namespace vantaglide::video {

class FallbackEncoder final : public VideoEncoder {
 public:
  // How the hardware encoder is made: create_hardware_encoder, or a fake in the tests.
  using HardwareFactory = std::function<Result<std::unique_ptr<HardwareEncoder>>(
      std::uint32_t frame_rate, std::uint32_t bitrate_bps, std::uint32_t width,
      std::uint32_t height)>;

  // Does no encoder work; the first frame chooses the encoder.
  explicit FallbackEncoder(EncoderSettings settings,
                           HardwareFactory create_hardware = &create_hardware_encoder);
  ~FallbackEncoder() override;

  std::vector<std::uint8_t> encode(const CapturedFrame& frame) override;
  void request_keyframe() override;
  void set_bitrate(std::uint32_t kbps) override;

 private:
  EncoderSettings settings_;
  HardwareFactory create_hardware_;
  std::uint32_t bitrate_kbps_;  // the latest set_bitrate, for encoders created later
  bool started_ = false;
  bool keyframe_pending_ = false;
  std::unique_ptr<HardwareEncoder> hardware_;
  std::unique_ptr<SoftwareEncoder> software_;
};

}  // namespace vantaglide::video
