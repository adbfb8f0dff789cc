// The payloads a car and its host exchange inside "signal" messages, tagged by "kind". The
// server relays them unchanged; the host reads each one once, here, as the server message is
// read, so nothing past the signalling side sees the car's JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <variant>

#include "display/mode.h"
#include "rtc/peer_connection.h"

namespace vantaglide::signalling {

// The longest SDP offer taken. Browsers write a few kilobytes; the reference server relays
// car messages of up to 256 KiB, so nothing it relays is refused for its length.
inline constexpr std::size_t kMaxSdpBytes = 256 * 1024;
// The longest text member of a trickled candidate ("candidate", "sdpMid", "usernameFragment",
// "url"). A browser's candidate line is a few hundred bytes.
inline constexpr std::size_t kMaxCandidateBytes = 4096;

// One "stats" report of the car's playback. Absent members other than "fps" read as 0.
struct ClientStats {
  double fps = 0;        // frames per second the car shows
  double dropped = 0;    // frames the car dropped
  double decode_ms = 0;  // decode time per frame
  double jitter_ms = 0;
  double loss_pct = 0;  // packet loss, percent
  bool operator==(const ClientStats&) const = default;
};

// What a car sends.
namespace from_car {
// Starts (or restarts) the car's session.
struct Offer {
  std::string sdp;
  bool operator==(const Offer&) const = default;
};
// One trickled candidate of the car.
struct Candidate {
  rtc::IceCandidate candidate;
  bool operator==(const Candidate& other) const {
    return candidate.candidate == other.candidate.candidate &&
           candidate.sdp_mid == other.candidate.sdp_mid &&
           candidate.sdp_mline_index == other.candidate.sdp_mline_index &&
           candidate.username_fragment == other.candidate.username_fragment;
  }
};
// An "ice" payload whose candidate cannot be read; the session logs why.
struct BadCandidate {
  std::string error;
  bool operator==(const BadCandidate&) const = default;
};
// The car's video area as the session mode: 320..7680 x 240..4320, sizes rounded down to even,
// the frame rate raised to 30 and capped at 60.
struct Viewport {
  display::Mode mode;
  bool operator==(const Viewport&) const = default;
};
struct Stats {
  ClientStats stats;
  bool operator==(const Stats&) const = default;
};
// A fixed bitrate the car wants, kbit/s (not yet clamped to what a stream runs at).
struct BitrateRequest {
  std::uint32_t kbps = 0;
  bool operator==(const BitrateRequest&) const = default;
};
struct KeyframeRequest {
  bool operator==(const KeyframeRequest&) const = default;
};
// A payload the host does nothing with: the end of the car's candidates, an unknown kind, or
// one of the kinds above in a form the host does not take. `reason` is for tests and
// debugging; it never quotes the payload.
struct Ignored {
  std::string reason;
  bool operator==(const Ignored&) const = default;
};
}  // namespace from_car

using CarSignal = std::variant<from_car::Offer, from_car::Candidate, from_car::BadCandidate,
                               from_car::Viewport, from_car::Stats, from_car::BitrateRequest,
                               from_car::KeyframeRequest, from_car::Ignored>;

// What the host sends to a car: only its answer.
namespace to_car {
struct Answer {
  std::string sdp;
  bool operator==(const Answer&) const = default;
};
}  // namespace to_car

using HostSignal = std::variant<to_car::Answer>;

// Reads one payload as the server relayed it. Never fails: what the host does not take is
// Ignored. Members other than the kind's own are ignored. `duplicate_member` says that the
// payload's text named a member twice somewhere (a parsed value can no longer show that);
// such a payload is Ignored as a whole.
CarSignal read_car_signal(const nlohmann::json& payload, bool duplicate_member = false);

// Compact JSON, "kind" first: {"kind":"answer","sdp":"..."}. Bytes of the SDP that are not
// UTF-8 become U+FFFD.
std::string to_json(const HostSignal& signal);

}  // namespace vantaglide::signalling
