// The payloads a car sends inside "signal" messages, tagged by "kind", and the host's answer.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "display/mode.h"
#include "rtc/peer_connection.h"
#include "util/error.h"

namespace vantaglide::streaming {

enum class PayloadKind { Offer, Ice, Viewport, Stats, Bitrate, Keyframe };

// The payload's kind; none for a non-object, a missing or non-string "kind", or an unknown one.
std::optional<PayloadKind> payload_kind(const nlohmann::json& payload);

// A "viewport" turned into the session mode: 320..7680 x 240..4320 accepted, sizes rounded
// down to even, the frame rate raised to 30 and capped at 60. None when the size is refused.
std::optional<display::Mode> parse_viewport(const nlohmann::json& payload);

// An RTCIceCandidateInit object; the error names what is wrong.
Result<rtc::IceCandidate> parse_ice_candidate(const nlohmann::json& candidate);

// {"kind":"answer","sdp":...}
nlohmann::json answer_payload(std::string_view sdp);

// The viewport as logged, in the form set-mode takes: "1920x1080@60".
std::string describe(const display::Mode& mode);

}  // namespace vantaglide::streaming
