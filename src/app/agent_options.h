// What the agent's options ask for, read from the command line in one pure step.
#pragma once

#include <cstdint>
#include <optional>

#include "app/command_line.h"
#include "display/monitor_choice.h"
#include "util/error.h"
#include "video/encoder_kind.h"

namespace vantaglide::app {

struct AgentOptions {
  bool use_tray = false;  // neither --pair nor --no-tray
  bool pair = false;
  bool with_input = false;
  bool match_viewport = false;
  std::optional<std::uint32_t> bitrate_kbps;
  display::MonitorChoice monitor = display::MonitorConfigured{};
  video::EncoderKind encoder = video::EncoderKind::Auto;
};

// The options other than --display (which is stored as soon as it parses, before these are
// read). The error is the text shown after "error: ".
Result<AgentOptions> parse_agent_options(const CommandLine& command_line);

}  // namespace vantaglide::app
