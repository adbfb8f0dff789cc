// Picking the H.264 payload type and header extensions out of a car's SDP offer, and reading
// the payload type back from our answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantaglide::rtc {

// The offer's H.264 format for the first video m-line that we can send: packetization-mode=1,
// preferring profile-level-id 42e01f, then any constrained-baseline/baseline profile, then any
// H.264 in that mode. The payload type is the offer's own number.
std::optional<std::uint8_t> choose_h264_payload_type(std::string_view offer_sdp);

// The id the offer gives the RTP header extension `uri` on its first video m-line, when that
// id fits the one-byte header form (1..14) and the extension may travel from us to the car
// (no direction, "sendrecv" or "recvonly"). Nothing otherwise.
std::optional<std::uint8_t> video_extension_id(std::string_view offer_sdp, std::string_view uri);

// The first payload type listed on the first video m-line.
std::optional<std::uint8_t> first_video_payload_type(std::string_view sdp);

}  // namespace vantaglide::rtc
