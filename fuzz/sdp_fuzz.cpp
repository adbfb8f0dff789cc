// A car's SDP offer: the payload type choice and the header extension lookup read any text. An
// extension id they accept must fit the one-byte header form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtc/sdp_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view sdp(reinterpret_cast<const char*>(data), size);
  (void)vantaglide::rtc::choose_h264_payload_type(sdp);
  (void)vantaglide::rtc::first_video_payload_type(sdp);
  const auto id = vantaglide::rtc::video_extension_id(
      sdp, "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay");
  if (id && (*id < 1 || *id > 14)) __builtin_trap();
  return 0;
}
