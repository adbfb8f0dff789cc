// A car's RTCP compound packets: every packet found lies inside the input, and the loss and
// round-trip readers take any bytes.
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
  // The source asked about comes from the input too, so that a block can match.
  const std::uint32_t ssrc = size >= 12
                                 ? (std::uint32_t{data[8]} << 24 | std::uint32_t{data[9]} << 16 |
                                    std::uint32_t{data[10]} << 8 | data[11])
                                 : 0;
  (void)vantaglide::rtc::report_block(compound, ssrc);
  (void)vantaglide::rtc::has_nack(compound);
  (void)vantaglide::rtc::sender_report_time(compound);
  return 0;
}
