// Reading RTCP compound packets: just enough to find the car's keyframe requests, its loss
// reports and what a round trip needs.
#pragma once

#include <cstdint>
#include <optional>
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

// One report block of a sender or receiver report, about the source `ssrc`.
struct ReportBlock {
  std::uint32_t ssrc = 0;
  std::uint8_t fraction_lost = 0;         // out of 256, since the previous report
  std::uint32_t jitter = 0;               // interarrival jitter, in RTP timestamp units
  std::uint32_t last_sr = 0;              // the middle 32 bits of the last sender report's NTP time
  std::uint32_t delay_since_last_sr = 0;  // in 1/65536 s
};

// The first report block about `ssrc` in a compound packet's sender and receiver reports.
std::optional<ReportBlock> report_block(std::span<const std::uint8_t> compound, std::uint32_t ssrc);

// Whether the compound holds a generic NACK (RTPFB, format 1): the receiver lost packets.
bool has_nack(std::span<const std::uint8_t> compound);

// The middle 32 bits of the NTP time of the compound's first sender report, as the receiver
// will echo them in its report blocks' last_sr.
std::optional<std::uint32_t> sender_report_time(std::span<const std::uint8_t> compound);

}  // namespace vantaglide::rtc
