#include "signalling/car_signals.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace vantaglide::signalling {
namespace {

using nlohmann::json;
using namespace from_car;

Ignored ignored(std::string reason) { return Ignored{std::move(reason)}; }

// A member that is a non-negative integer, narrowed to 32 bits; anything else reads as 0.
std::uint32_t unsigned_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_unsigned()) return 0;
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

CarSignal read_offer(const json& payload) {
  auto sdp = payload.find("sdp");
  if (sdp == payload.end() || !sdp->is_string()) return ignored("offer without a string \"sdp\"");
  const auto& text = sdp->get_ref<const std::string&>();
  if (text.size() > kMaxSdpBytes) return ignored("offer longer than the longest SDP taken");
  return Offer{text};
}

// An RTCIceCandidateInit object; the error names what is wrong.
std::expected<rtc::IceCandidate, std::string> read_candidate(const json& c) {
  if (!c.is_object()) return std::unexpected("candidate is not an object");
  auto too_long = [](const char* name) {
    return std::unexpected(fmt::format("`{}` is longer than {} bytes", name, kMaxCandidateBytes));
  };
  rtc::IceCandidate out;
  auto candidate = c.find("candidate");
  if (candidate == c.end()) return std::unexpected("missing field `candidate`");
  if (!candidate->is_string()) return std::unexpected("`candidate` is not a string");
  out.candidate = candidate->get<std::string>();
  if (out.candidate.size() > kMaxCandidateBytes) return too_long("candidate");

  auto optional_string =
      [&](const char* name) -> std::expected<std::optional<std::string>, std::string> {
    auto it = c.find(name);
    if (it == c.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return std::unexpected(fmt::format("`{}` is not a string or null", name));
    if (it->get_ref<const std::string&>().size() > kMaxCandidateBytes) return too_long(name);
    return std::optional<std::string>(it->get<std::string>());
  };
  auto mid = optional_string("sdpMid");
  if (!mid) return std::unexpected(mid.error());
  out.sdp_mid = std::move(*mid);
  auto ufrag = optional_string("usernameFragment");
  if (!ufrag) return std::unexpected(ufrag.error());
  out.username_fragment = std::move(*ufrag);
  if (auto url = optional_string("url"); !url) return std::unexpected(url.error());

  auto index = c.find("sdpMLineIndex");
  if (index != c.end() && !index->is_null()) {
    if (!index->is_number_unsigned() || index->get<std::uint64_t>() > 65535) {
      return std::unexpected("`sdpMLineIndex` is not a 16-bit unsigned integer or null");
    }
    out.sdp_mline_index = static_cast<std::uint16_t>(index->get<std::uint64_t>());
  }
  return out;
}

CarSignal read_ice(const json& payload) {
  auto candidate = payload.find("candidate");
  if (candidate == payload.end() || candidate->is_null()) return ignored("end of candidates");
  auto read = read_candidate(*candidate);
  if (!read) return BadCandidate{std::move(read.error())};
  return Candidate{std::move(*read)};
}

CarSignal read_viewport(const json& payload) {
  const std::uint32_t w = unsigned_member(payload, "w");
  const std::uint32_t h = unsigned_member(payload, "h");
  const std::uint32_t fps = unsigned_member(payload, "fps");
  if (w < 320 || w > 7680 || h < 240 || h > 4320) return ignored("viewport size refused");
  return Viewport{display::Mode{w & ~1u, h & ~1u, std::clamp(fps, 30u, 60u)}};
}

// Reads an optional number member into `out`; false when it is there but not a number.
bool read_number(const json& payload, const char* name, double& out) {
  auto it = payload.find(name);
  if (it == payload.end()) return true;
  if (!it->is_number()) return false;
  out = it->get<double>();
  return true;
}

CarSignal read_stats(const json& payload) {
  if (!payload.contains("fps")) return ignored("stats without \"fps\"");
  ClientStats stats;
  if (!read_number(payload, "fps", stats.fps) || !read_number(payload, "dropped", stats.dropped) ||
      !read_number(payload, "decode_ms", stats.decode_ms) ||
      !read_number(payload, "jitter_ms", stats.jitter_ms) ||
      !read_number(payload, "loss_pct", stats.loss_pct)) {
    return ignored("stats with a member that is not a number");
  }
  return Stats{stats};
}

CarSignal read_bitrate(const json& payload) {
  auto it = payload.find("kbps");
  // The parser keeps number kinds apart: 5000 is unsigned, -5 signed, 5000.0 and 5e3 floats.
  // A signed zero ("-0") is still not negative.
  if (it == payload.end() || !it->is_number_integer() ||
      (!it->is_number_unsigned() && it->get<std::int64_t>() != 0)) {
    return ignored("bitrate without a non-negative integer \"kbps\"");
  }
  const auto kbps = it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
  return BitrateRequest{static_cast<std::uint32_t>(
      std::min<std::uint64_t>(kbps, std::numeric_limits<std::uint32_t>::max()))};
}

std::string json_string(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

CarSignal read_car_signal(const json& payload, bool duplicate_member) {
  if (!payload.is_object()) return ignored("payload is not an object");
  if (duplicate_member) return ignored("a member is given twice");
  auto it = payload.find("kind");
  if (it == payload.end() || !it->is_string()) return ignored("payload without a string \"kind\"");
  const auto& kind = it->get_ref<const std::string&>();
  if (kind == "offer") return read_offer(payload);
  if (kind == "ice") return read_ice(payload);
  if (kind == "viewport") return read_viewport(payload);
  if (kind == "stats") return read_stats(payload);
  if (kind == "bitrate") return read_bitrate(payload);
  if (kind == "keyframe") return KeyframeRequest{};
  return ignored("unknown kind");
}

std::string to_json(const HostSignal& signal) {
  const auto& answer = std::get<to_car::Answer>(signal);
  return R"({"kind":"answer","sdp":)" + json_string(answer.sdp) + "}";
}

}  // namespace vantaglide::signalling
