// Reading RTCP compound packets: just enough to find the car's keyframe requests.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vantaglide::rtc {

struct RtcpPacket {
  std::uint8_t type = 0;                // 200 SR, 201 RR, 205 RTPFB, 206 PSFB, ...
  std::uint8_t format = 0;              // the five-bit count/format field
  std::span<const std::uint8_t> bytes;  // the whole packet, header included
};

// Splits a compound packet; a malformed tail ends the list (what came before it stays).
std::vector<RtcpPacket> split_rtcp(std::span<const std::uint8_t> compound);

// Picture Loss Indication (PSFB, format 1) or Full Intra Request (PSFB, format 4).
bool is_keyframe_request(const RtcpPacket& packet);

// The keyframe forwarder's rule for one compound packet from the car: only its keyframe
// requests pass, in their order. Empty means the compound is consumed, so a compound holding
// only reports asks for nothing, and one holding several requests asks once.
std::vector<RtcpPacket> keyframe_requests(std::span<const std::uint8_t> compound);

}  // namespace vantaglide::rtc
