// A car's signal payloads as the host reads them, inside the server's "signal" message: every
// kind comes out typed and within its limits, statistics and bitrate requests keep the
// session's bitrate within what a stream runs at, and an answer written from an offer's SDP
// reads back as that SDP.
#include <spdlog/sinks/null_sink.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "signalling/messages.h"
#include "streaming/adaptive_bitrate.h"
#include "util/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantaglide::signalling;
  using namespace vantaglide::streaming;
  static const bool quiet = [] {
    vantaglide::log::configure(vantaglide::log::Filter::parse("off"),
                               std::make_shared<spdlog::sinks::null_sink_mt>());
    return true;
  }();
  (void)quiet;
  const std::string payload(reinterpret_cast<const char*>(data), size);
  auto message = parse(R"({"type":"signal","car_id":"c","payload":)" + payload + "}");
  if (!message) return 0;
  const auto& signal = std::get<from_server::Signal>(*message).payload;

  AdaptiveBitrate controller(1000, 20000, 30, 12000);
  CommandQueue commands;
  if (const auto* offer = std::get_if<from_car::Offer>(&signal)) {
    if (offer->sdp.size() > kMaxSdpBytes) __builtin_trap();
    auto written = to_json(HostSignal(to_car::Answer{offer->sdp}));
    if (nlohmann::json::parse(written).at("sdp").get<std::string>() != offer->sdp) {
      __builtin_trap();
    }
  } else if (const auto* candidate = std::get_if<from_car::Candidate>(&signal)) {
    const auto& c = candidate->candidate;
    if (c.candidate.size() > kMaxCandidateBytes ||
        c.sdp_mid.value_or("").size() > kMaxCandidateBytes ||
        c.username_fragment.value_or("").size() > kMaxCandidateBytes) {
      __builtin_trap();
    }
  } else if (const auto* viewport = std::get_if<from_car::Viewport>(&signal)) {
    const auto& mode = viewport->mode;
    if (mode.width < 320 || mode.width > 7680 || mode.height < 240 || mode.height > 4320 ||
        mode.width % 2 != 0 || mode.height % 2 != 0 || mode.refresh_hz < 30 ||
        mode.refresh_hz > 60) {
      __builtin_trap();
    }
  } else if (const auto* stats = std::get_if<from_car::Stats>(&signal)) {
    on_stats_report(controller, commands, stats->stats, AdaptiveBitrate::Clock::now());
  } else if (const auto* bitrate = std::get_if<from_car::BitrateRequest>(&signal)) {
    on_bitrate_request(controller, commands, bitrate->kbps);
  }
  if (controller.current() < 1000 || controller.current() > 20000) __builtin_trap();
  return 0;
}
