// A car's signal payloads as the host reads them after the server message: kind, viewport,
// ICE candidate, playback statistics and bitrate requests.
#include <spdlog/sinks/null_sink.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "signalling/messages.h"
#include "streaming/adaptive_bitrate.h"
#include "streaming/signal_payloads.h"
#include "util/log.h"
#include "util/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantaglide::streaming;
  static const bool quiet = [] {
    vantaglide::log::configure(vantaglide::log::Filter::parse("off"),
                               std::make_shared<spdlog::sinks::null_sink_mt>());
    return true;
  }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto payload =
      vantaglide::parse_strict_json(text, vantaglide::signalling::kMaxServerMessageBytes);
  if (!payload) return 0;
  (void)payload_kind(*payload);
  if (auto mode = parse_viewport(*payload)) (void)describe(*mode);
  if (payload->is_object()) {
    if (auto candidate = payload->find("candidate"); candidate != payload->end()) {
      (void)parse_ice_candidate(*candidate);
    }
  }
  AdaptiveBitrate controller(1000, 20000, 30, 12000);
  CommandQueue commands;
  on_stats_payload(controller, commands, *payload, AdaptiveBitrate::Clock::now());
  on_bitrate_payload(controller, commands, *payload);
  if (controller.current() < 1000 || controller.current() > 20000) __builtin_trap();
  return 0;
}
