#include "video/encoder_kind.h"

#include "util/text.h"

namespace vantaglide::video {

Result<EncoderKind> parse_encoder_kind(std::string_view text) {
  auto word = text::ascii_lower(text);
  if (word == "auto") return EncoderKind::Auto;
  if (word == "hardware" || word == "hw") return EncoderKind::Hardware;
  if (word == "software" || word == "sw") return EncoderKind::Software;
  return fail("unknown encoder '" + std::string(text) + "' (auto, hardware or software)");
}

}  // namespace vantaglide::video
