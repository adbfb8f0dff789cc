#include "streaming/signal_payloads.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace vantaglide::streaming {
namespace {

// A member that is a non-negative integer, narrowed to 32 bits; anything else reads as 0.
std::uint32_t unsigned_member(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_unsigned()) return 0;
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

}  // namespace

std::optional<PayloadKind> payload_kind(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find("kind");
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  const auto& kind = it->get_ref<const std::string&>();
  if (kind == "offer") return PayloadKind::Offer;
  if (kind == "ice") return PayloadKind::Ice;
  if (kind == "viewport") return PayloadKind::Viewport;
  if (kind == "stats") return PayloadKind::Stats;
  if (kind == "bitrate") return PayloadKind::Bitrate;
  if (kind == "keyframe") return PayloadKind::Keyframe;
  return std::nullopt;
}

std::optional<display::Mode> parse_viewport(const nlohmann::json& payload) {
  const std::uint32_t w = unsigned_member(payload, "w");
  const std::uint32_t h = unsigned_member(payload, "h");
  const std::uint32_t fps = unsigned_member(payload, "fps");
  if (w < 320 || w > 7680 || h < 240 || h > 4320) return std::nullopt;
  return display::Mode{w & ~1u, h & ~1u, std::clamp(fps, 30u, 60u)};
}

Result<rtc::IceCandidate> parse_ice_candidate(const nlohmann::json& c) {
  if (!c.is_object()) return fail("candidate is not an object");
  rtc::IceCandidate out;
  auto candidate = c.find("candidate");
  if (candidate == c.end()) return fail("missing field `candidate`");
  if (!candidate->is_string()) return fail("`candidate` is not a string");
  out.candidate = candidate->get<std::string>();

  auto optional_string = [&](const char* name) -> Result<std::optional<std::string>> {
    auto it = c.find(name);
    if (it == c.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return fail(fmt::format("`{}` is not a string or null", name));
    return std::optional<std::string>(it->get<std::string>());
  };
  auto mid = optional_string("sdpMid");
  if (!mid) return std::unexpected(mid.error());
  out.sdp_mid = *mid;
  auto ufrag = optional_string("usernameFragment");
  if (!ufrag) return std::unexpected(ufrag.error());
  out.username_fragment = *ufrag;
  if (auto url = optional_string("url"); !url) return std::unexpected(url.error());

  auto index = c.find("sdpMLineIndex");
  if (index != c.end() && !index->is_null()) {
    if (!index->is_number_unsigned() || index->get<std::uint64_t>() > 65535) {
      return fail("`sdpMLineIndex` is not a 16-bit unsigned integer or null");
    }
    out.sdp_mline_index = static_cast<std::uint16_t>(index->get<std::uint64_t>());
  }
  return out;
}

nlohmann::json answer_payload(std::string_view sdp) {
  nlohmann::json answer = nlohmann::json::object();
  answer["kind"] = "answer";
  answer["sdp"] = std::string(sdp);
  return answer;
}

std::string describe(const display::Mode& mode) {
  return fmt::format("{}x{}@{}", mode.width, mode.height, mode.refresh_hz);
}

}  // namespace vantaglide::streaming
