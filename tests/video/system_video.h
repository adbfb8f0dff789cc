// The platform's own video parts for the tests that run the real pipeline: here the
// test-pattern monitor, the test pattern as capture, and no hardware encoder.
#pragma once

#include <memory>

#include "display/display_api.h"
#include "video/capture_source.h"
#include "video/encode_thread.h"
#include "video/hardware_encoder.h"
#include "video/pipeline.h"

namespace vantaglide::testing {

inline video::VideoPlatform system_video_platform() {
  static const auto display = display::system_display_api();  // lives as long as the tests
  return {*display,
          [](const display::Monitor& monitor, const display::Mode& viewport) {
            return video::open_capture_source(monitor, viewport, nullptr);
          },
          &video::create_hardware_encoder, &video::enter_encode_thread};
}

}  // namespace vantaglide::testing
