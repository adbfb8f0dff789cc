// A car's RTCP compound packets: every packet found lies inside the input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "rtc/rtcp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> compound(data, size);
  for (const auto& packet : vantaglide::rtc::split_rtcp(compound)) {
    if (packet.bytes.data() < data || packet.bytes.data() + packet.bytes.size() > data + size) {
      __builtin_trap();
    }
    (void)vantaglide::rtc::is_keyframe_request(packet);
  }
  (void)vantaglide::rtc::keyframe_requests(compound);
  return 0;
}
