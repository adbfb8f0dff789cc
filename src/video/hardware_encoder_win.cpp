#include <chrono>
#include <thread>

#include "util/clock.h"
#include "video/hardware_encoder.h"
#include "video/mf_encoder.h"
#include "video/transform_api.h"

namespace vantaglide::video {

Result<std::unique_ptr<H264Encoder>> create_hardware_encoder(const EncoderConfig& config) {
  PumpTiming timing{system_clock(),
                    [] { std::this_thread::sleep_for(std::chrono::microseconds(300)); }};
  auto encoder = HardwareEncoder::create(system_media_foundation(), std::move(timing), config);
  if (!encoder) return std::unexpected(encoder.error());
  return std::unique_ptr<H264Encoder>(std::move(*encoder));
}

}  // namespace vantaglide::video
