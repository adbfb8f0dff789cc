// The hardware H.264 encoder as the encoder choice sees it: a small seam with one
// implementation per platform (Media Foundation on Windows; none elsewhere) and a fake in the
// tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "util/error.h"
#include "video/captured_frame.h"

namespace vantaglide::video {

class HardwareEncoder {
 public:
  virtual ~HardwareEncoder() = default;

  // One access unit in Annex B form, or an empty vector while the encoder has nothing ready
  // yet. An error means the encoder is unusable; the caller drops it.
  virtual Result<std::vector<std::uint8_t>> encode(const CapturedFrame& frame) = 0;
  // The next encoded frame is requested as a keyframe.
  virtual void force_keyframe() = 0;
  // New target in bit/s; failures are ignored.
  virtual void change_bitrate(std::uint32_t bitrate_bps) = 0;
};

// Finds and configures the platform's hardware encoder for the first frame's size (even
// width and height). Runs on the encode thread that will use the encoder.
Result<std::unique_ptr<HardwareEncoder>> create_hardware_encoder(std::uint32_t frame_rate,
                                                                 std::uint32_t bitrate_bps,
                                                                 std::uint32_t width,
                                                                 std::uint32_t height);

}  // namespace vantaglide::video
