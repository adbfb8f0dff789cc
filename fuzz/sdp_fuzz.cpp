// A car's SDP offer: the payload type choice reads any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtc/sdp_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view sdp(reinterpret_cast<const char*>(data), size);
  (void)vantaglide::rtc::choose_h264_payload_type(sdp);
  (void)vantaglide::rtc::first_video_payload_type(sdp);
  return 0;
}
