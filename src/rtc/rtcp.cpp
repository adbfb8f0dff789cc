/*
 * Cuts a compound RTCP buffer into packets and answers questions about them. split_rtcp checks
 * each packet's length against the buffer, and every other function here that takes a compound
 * loops over its result. The packets are views into the caller's bytes, so they must not outlive
 * that buffer.
 */
#include "rtc/rtcp.h"

namespace vantaglide::rtc {

std::vector<RtcpPacket> split_rtcp(std::span<const std::uint8_t> compound) {
  std::vector<RtcpPacket> packets;
  while (compound.size() >= 4) {
    if ((compound[0] >> 6) != 2) break;  // RTP version 2 only
    // The field counts 32-bit words beyond the first: 6 means 6 * 4 + 4 = 28 bytes. The result is
    // at least 4, so each round of the loop moves forward.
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

namespace {

constexpr std::uint8_t kSenderReport = 200;
constexpr std::uint8_t kReceiverReport = 201;

// Does no bounds check: the caller makes sure that at + 4 bytes exist.
std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 |
         static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

}  // namespace

std::optional<ReportBlock> report_block(std::span<const std::uint8_t> compound,
                                        std::uint32_t ssrc) {
  constexpr std::size_t kBlockSize = 24;
  for (const auto& packet : split_rtcp(compound)) {
    std::size_t first = 0;  // header and sender SSRC, and a sender report's sender info
    if (packet.type == kReceiverReport) {
      first = 8;
    } else if (packet.type == kSenderReport) {
      // 8 bytes as in a receiver report, then 20 of sender info.
      first = 28;
    } else {
      continue;
    }
    for (std::size_t i = 0; i < packet.format; ++i) {
      const std::size_t at = first + i * kBlockSize;
      // The count is only the packet's claim. With a count of 2 in a 32-byte receiver report,
      // block 0 ends at 32 and is read; block 1 would end at 56, so the search moves to the next
      // packet.
      if (at + kBlockSize > packet.bytes.size()) break;
      if (be32(packet.bytes, at) != ssrc) continue;
      return ReportBlock{ssrc, packet.bytes[at + 4], be32(packet.bytes, at + 12),
                         be32(packet.bytes, at + 16), be32(packet.bytes, at + 20)};
    }
  }
  return std::nullopt;
}

bool has_nack(std::span<const std::uint8_t> compound) {
  constexpr std::uint8_t kTransportFeedback = 205;
  for (const auto& packet : split_rtcp(compound)) {
    if (packet.type == kTransportFeedback && packet.format == 1) return true;
  }
  return false;
}

std::optional<std::uint32_t> sender_report_time(std::span<const std::uint8_t> compound) {
  for (const auto& packet : split_rtcp(compound)) {
    // The NTP time starts at byte 8, so byte 10 gives the low half of its seconds and the high
    // half of its fraction. A shorter report is passed over.
    if (packet.type == kSenderReport && packet.bytes.size() >= 28) return be32(packet.bytes, 10);
  }
  return std::nullopt;
}

}  // namespace vantaglide::rtc
