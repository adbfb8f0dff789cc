#include "app/agent_options.h"

namespace vantaglide::app {

Result<AgentOptions> parse_agent_options(const CommandLine& command_line) {
  AgentOptions options;
  options.pair = command_line.has_flag("--pair");
  options.use_tray = !options.pair && !command_line.has_flag("--no-tray");
  if (auto bitrate = command_line.flag_value("--bitrate")) {
    auto kbps = parse_bitrate(*bitrate);
    if (!kbps) return std::unexpected(std::move(kbps.error()));
    options.bitrate_kbps = *kbps;
  }
  if (auto monitor = command_line.flag_value("--monitor")) {
    options.monitor = display::parse_monitor_choice(*monitor);
  }
  if (auto encoder = command_line.flag_value("--encoder")) {
    auto kind = video::parse_encoder_kind(*encoder);
    if (!kind) return std::unexpected(std::move(kind.error()));
    options.encoder = *kind;
  }
  options.match_viewport = command_line.has_flag("--match-viewport");
  options.with_input = command_line.has_flag("--with-input");
  return options;
}

}  // namespace vantaglide::app
