// The platform's hardware H.264 encoder: Media Foundation on Windows, none elsewhere. Only the
// platform environment calls this; the encoder choice is handed it as an H264EncoderFactory.
#pragma once

#include <memory>

#include "util/error.h"
#include "video/h264_encoder.h"

namespace vantaglide::video {

// Finds and configures the platform's hardware encoder for the config's size (even width and
// height). Runs on the encode thread that will use the encoder.
Result<std::unique_ptr<H264Encoder>> create_hardware_encoder(const EncoderConfig& config);

}  // namespace vantaglide::video
