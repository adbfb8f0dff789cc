#include "rtc/rtcp.h"

namespace vantaglide::rtc {

std::vector<RtcpPacket> split_rtcp(std::span<const std::uint8_t> compound) {
  std::vector<RtcpPacket> packets;
  while (compound.size() >= 4) {
    if ((compound[0] >> 6) != 2) break;  // RTP version 2 only
    std::size_t length = (static_cast<std::size_t>(compound[2]) << 8 | compound[3]) * 4 + 4;
    if (length > compound.size()) break;
    packets.push_back(
        {compound[1], static_cast<std::uint8_t>(compound[0] & 0x1f), compound.first(length)});
    compound = compound.subspan(length);
  }
  return packets;
}

bool is_keyframe_request(const RtcpPacket& packet) {
  constexpr std::uint8_t kPayloadSpecificFeedback = 206;
  return packet.type == kPayloadSpecificFeedback && (packet.format == 1 || packet.format == 4);
}

std::vector<RtcpPacket> keyframe_requests(std::span<const std::uint8_t> compound) {
  std::vector<RtcpPacket> kept;
  for (const auto& packet : split_rtcp(compound)) {
    if (is_keyframe_request(packet)) kept.push_back(packet);
  }
  return kept;
}

}  // namespace vantaglide::rtc
