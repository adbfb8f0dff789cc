// Which H.264 encoder the user asked for with --encoder.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vantaglide::video {

enum class EncoderKind {
  Auto,      // hardware when one accepts the configuration, else software
  Hardware,  // hardware only
  Software,  // OpenH264 only
};

// ASCII case is ignored and white space is not removed: "HW" is hardware, " hw" an error
// "unknown encoder ' hw' (auto, hardware or software)" that shows the text as typed.
Result<EncoderKind> parse_encoder_kind(std::string_view text);

}  // namespace vantaglide::video
