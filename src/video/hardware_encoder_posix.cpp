#include "video/hardware_encoder.h"

namespace vantaglide::video {

Result<std::unique_ptr<H264Encoder>> create_hardware_encoder(const EncoderConfig&) {
  return fail("no hardware H.264 encoder on this platform (Media Foundation needs Windows)");
}

}  // namespace vantaglide::video
