// The platform's source of pictures for a stream: desktop duplication on Windows, the test
// pattern elsewhere.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "display/mode.h"
#include "display/monitors.h"
#include "video/frame_source.h"

namespace vantaglide::video {

// A source of `monitor`'s pictures for a stream to a car with the given viewport. Does no
// capture work yet.
std::expected<std::unique_ptr<FrameSource>, std::string> open_capture_source(
    const display::Monitor& monitor, const display::Mode& viewport);

}  // namespace vantaglide::video
