#include "app/startup.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "app/allow_list.h"
#include "app/command_line.h"
#include "app/data_folder.h"
#include "app/deployment.h"
#include "app/host_identity.h"
#include "app/platform.h"
#include "app/runtime.h"
#include "desktop/settings.h"
#include "display/display_target.h"
#include "display/driver_api.h"
#include "display/idd.h"
#include "display/monitor_choice.h"
#include "display/subcommands.h"
#include "input/injector.h"
#include "rtc/peer_connection.h"
#include "signalling/agent.h"
#include "signalling/connection.h"
#include "streaming/local_address.h"
#include "streaming/streaming_state.h"
#include "util/log.h"
#include "util/process_flags.h"
#include "util/environment.h"
#include "util/text.h"
#include "video/encoder_kind.h"
#include "video/pipeline.h"

namespace vantaglide::app {
namespace {

namespace asio = boost::asio;

spdlog::logger& logger() { return log::get("vantaglide_host::agent"); }

void print_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The subcommands; nullopt when the first word is none of them.
std::optional<int> run_subcommand(const CommandLine& command_line) {
  auto word = command_line.first_word();
  if (!word) return std::nullopt;
  if (*word == "list") {
    auto listed = display::run_list(display::system_display_api(), std::cout);
    if (!listed) exit_with_error(listed.error());
    return 0;
  }
  if (*word == "set-mode") {
    // The settings are not loaded yet, so Configured means the primary monitor here.
    auto monitor = command_line.flag_value("--monitor");
    auto choice = monitor ? display::parse_monitor_choice(*monitor)
                          : display::MonitorChoice{display::MonitorConfigured{}};
    auto set = display::run_set_mode(command_line.after_first_word(), choice,
                                     display::system_display_api(), std::cout);
    if (!set) exit_with_error(set.error());
    return 0;
  }
  if (*word == "driver") {
    exit_with_error("the display driver commands are not available in this build yet");
  }
  return std::nullopt;
}

// What the agent's options asked for, parsed in the order of the start sequence.
struct AgentOptions {
  bool use_tray = false;
  bool pair = false;
  bool with_input = false;
  bool match_viewport = false;
  std::optional<std::uint32_t> bitrate_kbps;
  display::MonitorChoice monitor = display::MonitorConfigured{};
  video::EncoderKind encoder = video::EncoderKind::Auto;
};

asio::awaitable<int> wait_for_ctrl_c(asio::signal_set& signals) {
  co_await signals.async_wait(asio::use_awaitable);
  co_return 0;
}

asio::awaitable<int> start(Runtime& runtime, CommandLine command_line) {
  (void)runtime;
  platform::attach_parent_console();
  if (platform::run_installer_hooks(command_line)) co_return 0;

  if (command_line.has_flag("--help") || command_line.has_flag("-h")) {
    print_line(kUsage);
    co_return 0;
  }

  if (auto logging = log::init_from_environment(); !logging) {
    std::fprintf(stderr, "error: logging: %s\n", logging.error().message().c_str());
    co_return 1;
  }
  platform::set_dpi_awareness();

  if (auto status = run_subcommand(command_line)) co_return *status;

  // Installed before anything slow, so Ctrl+C during start-up also ends the agent cleanly.
  asio::signal_set ctrl_c(co_await asio::this_coro::executor, SIGINT, SIGTERM);

  AgentOptions options;
  options.pair = command_line.has_flag("--pair");
  options.use_tray = !options.pair && !command_line.has_flag("--no-tray");
  if (options.use_tray && !platform::tray_available()) {
    logger().info("no tray on this platform; running without it");
    options.use_tray = false;
  }

  const auto server_url =
      environment_variable("VANTAGLIDE_URL").value_or(std::string(deployment::default_server_url()));

  const auto folder = data_folder();
  auto identity = HostIdentity::load_or_create(folder / "host.key");
  if (!identity) {
    std::fprintf(stderr, "identity: %s\n", identity.error().message().c_str());
    co_return 1;
  }
  auto loaded = AllowList::load(folder / "cars.txt");
  if (!loaded) {
    std::fprintf(stderr, "allow-list: %s\n", loaded.error().message().c_str());
    co_return 1;
  }
  SharedAllowList allow_list(std::move(*loaded));
  print_line(fmt::format("host id: {}", identity->host_id()));

  settings::load_settings(folder);
  if (auto display = command_line.flag_value("--display")) {
    auto extend = settings::parse_display_mode(*display);
    if (!extend) exit_with_error(extend.error());
    settings::set_display_mode(*extend);
  }
  flags::driver_present = display::driver_present(display::system_driver_api());

  if (auto bitrate = command_line.flag_value("--bitrate")) {
    auto kbps = parse_bitrate(*bitrate);
    if (!kbps) exit_with_error(kbps.error());
    options.bitrate_kbps = *kbps;
  }
  if (auto monitor = command_line.flag_value("--monitor")) {
    options.monitor = display::parse_monitor_choice(*monitor);
  }
  if (auto encoder = command_line.flag_value("--encoder")) {
    auto kind = video::parse_encoder_kind(*encoder);
    if (!kind) exit_with_error(kind.error());
    options.encoder = *kind;
  }
  options.match_viewport = command_line.has_flag("--match-viewport");
  options.with_input = command_line.has_flag("--with-input");

  logger().debug("agent starting server={} extend={} touch={}", server_url,
                 settings::extend_mode(), settings::touch_allowed());

  // The video factory and the injector follow the same monitor choice as the display side.
  auto video_factory =
      std::make_shared<const video::VideoPipelineFactory>(options.monitor, options.encoder);
  auto injector = std::make_shared<input::SharedInjector>(
      std::make_unique<input::InputInjector>(options.monitor, input::system_touch_api()));

  auto [commands, events] = signalling::spawn_signalling(
      runtime.io().get_executor(), signalling::websocket_url(server_url), *identity);

  display::DisplayTarget display_target(runtime.blocking().get_executor(), options.monitor,
                                        options.match_viewport);
  streaming::StreamingDependencies streaming;
  streaming.peers = rtc::webrtc_peer_factory();
  streaming.video = [video_factory](display::Mode viewport, std::uint32_t kbps) {
    return video_factory->open_video_pipeline(viewport, kbps);
  };
  // The agent loop alone drives the sessions, so the target is never used by two calls at once.
  streaming.display.prepare = [&display_target](display::Mode viewport) {
    return display::prepare_display(display_target, viewport);
  };
  streaming.display.release = [&display_target] {
    return display::release_display(display_target);
  };
  streaming.tasks = runtime.io().get_executor();
  streaming.blocking = runtime.blocking().get_executor();
  streaming.local_address = streaming::probe_local_address;
  auto sessions = std::make_unique<streaming::StreamingState>(
      std::move(streaming), std::string(deployment::default_stun_url()));
  sessions->install_input(injector, [&allow_list](std::string_view car_id) {
    return allow_list.input_allowed(car_id);
  });
  if (options.bitrate_kbps) sessions->set_starting_bitrate(*options.bitrate_kbps);

  // The console shows the code; with a tray its message box will.
  auto show_pair_code = [](const std::string& code) {
    print_line(fmt::format("Pairing code (valid 5 min): {}", code));
  };
  if (options.pair) commands.push(signalling::to_server::PairStart{});

  // The agent loop, and the sessions it alone drives, run on one strand.
  using namespace asio::experimental::awaitable_operators;
  signalling::AgentContext context{std::move(sessions), commands, allow_list, show_pair_code,
                                   options.with_input};
  auto agent_strand = asio::make_strand(runtime.io());
  co_await (asio::co_spawn(agent_strand,
                           signalling::run_agent(std::move(context), std::move(events)),
                           asio::use_awaitable) ||
            wait_for_ctrl_c(ctrl_c));
  co_return 0;
}

}  // namespace

int run_program(std::vector<std::string> args) {
  std::unique_ptr<Runtime> runtime;
  try {
    runtime = std::make_unique<Runtime>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: could not start the asynchronous runtime: %s\n", e.what());
    return 1;
  }
  int status = runtime->run(start(*runtime, CommandLine(std::move(args))));
  std::fflush(stdout);
  std::fflush(stderr);
  // Never destroyed: encode threads and the WebRTC stack's threads may still be running and
  // use what it owns; the process ends right after this.
  (void)runtime.release();
  return status;
}

}  // namespace vantaglide::app
