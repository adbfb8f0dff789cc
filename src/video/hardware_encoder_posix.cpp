#include "video/hardware_encoder.h"

namespace vantaglide::video {

Result<std::unique_ptr<HardwareEncoder>> create_hardware_encoder(std::uint32_t, std::uint32_t,
                                                                 std::uint32_t, std::uint32_t) {
  return fail("no hardware H.264 encoder on this platform (Media Foundation needs Windows)");
}

}  // namespace vantaglide::video
