#include "app/startup.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "app/agent.h"
#include "app/agent_options.h"
#include "app/allow_list.h"
#include "app/command_line.h"
#include "app/console_input.h"
#include "app/data_folder.h"
#include "app/deployment.h"
#include "app/host_identity.h"
#include "app/keep_awake.h"
#include "app/pairing_console.h"
#include "app/platform.h"
#include "app/platform_environment.h"
#include "app/runtime.h"
#include "app/stop_watchdog.h"
#include "control/host_command.h"
#include "control/host_status.h"
#include "display/display_target.h"
#include "display/idd.h"
#include "display/monitor_choice.h"
#include "display/subcommands.h"
#include "input/injector.h"
#include "rtc/peer_connection.h"
#include "shell/settings.h"
#include "shell/single_instance.h"
#include "shell/tray.h"
#include "signalling/connection.h"
#include "streaming/local_address.h"
#include "streaming/streaming_state.h"
#include "updates/driver_installer.h"
#include "updates/program_version.h"
#include "updates/updater.h"
#include "util/blocking.h"
#include "util/environment.h"
#include "util/files.h"
#include "util/log.h"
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

// How a run ends: a status, or a failure shown as "error: ..." with status 2.
using Exit = Result<int>;

// The subcommands; nullopt when the first word is none of them.
std::optional<Exit> run_subcommand(const CommandLine& command_line, PlatformEnvironment& platform) {
  auto word = command_line.first_word();
  if (!word) return std::nullopt;
  if (*word == "list") {
    auto listed = display::run_list(*platform.display, std::cout);
    if (!listed) return std::unexpected(std::move(listed.error()));
    return 0;
  }
  if (*word == "set-mode") {
    auto monitor = command_line.flag_value("--monitor");
    auto choice = monitor ? display::parse_monitor_choice(*monitor)
                          : display::MonitorChoice{display::MonitorConfigured{}};
    auto set = display::run_set_mode(command_line.after_first_word(), choice, *platform.display,
                                     std::cout);
    if (!set) return std::unexpected(std::move(set.error()));
    return 0;
  }
  if (*word == "driver") {
    auto ran = driver_installer::run_driver_command(
        command_line.after_first_word(), platform.installer->driver_installer(), std::cout);
    if (!ran) return std::unexpected(std::move(ran.error()));
    return 0;
  }
  return std::nullopt;
}

// The host identity and the allow-list from the data folder; on failure the message is
// printed and the status is the one to end with.
struct Identity {
  std::shared_ptr<HostIdentity> identity;
  std::unique_ptr<AllowList> allow_list;
};
std::expected<Identity, int> load_identity(const std::filesystem::path& folder) {
  const auto key_path = folder / "host.key";
  auto identity = HostIdentity::load_or_create(key_path);
  if (!identity) {
    std::string message = identity.error().message();
    if (identity.error().kind() == ErrorKind::InvalidData) {
      message = fmt::format(
          "{} is not a host key ({}); move it away to make a new identity (the car pairings "
          "then need a new code)",
          files::path_to_utf8(key_path), message);
    }
    std::fprintf(stderr, "identity: %s\n", message.c_str());
    return std::unexpected(1);
  }
  switch (files::keep_to_owner(key_path)) {
    case files::OthersCanRead::No:
      break;
    case files::OthersCanRead::NoLonger:
      logger().warn("{} could be read by other users; it is now readable by you alone",
                    files::path_to_utf8(key_path));
      break;
    case files::OthersCanRead::Yes:
      logger().warn(
          "{} can be read by other users, who could act as this PC; make it readable "
          "by its owner alone",
          files::path_to_utf8(key_path));
      break;
  }
  auto loaded = AllowList::load(folder / "cars.txt");
  if (!loaded) {
    std::fprintf(stderr, "allow-list: %s\n", loaded.error().message().c_str());
    return std::unexpected(1);
  }
  return Identity{std::make_shared<HostIdentity>(std::move(*identity)),
                  std::make_unique<AllowList>(std::move(*loaded))};
}

// Everything a run of the agent owns beside the runtime. It outlives the runtime, whose last
// tasks and threads (sessions' encode threads among them) may still use it while they end.
struct Agent {
  PlatformEnvironment platform;
  std::unique_ptr<settings::Settings> settings;
  std::unique_ptr<control::StatusBoard> status;
  std::unique_ptr<SharedAllowList> allow_list;
  std::shared_ptr<const video::VideoPipelineFactory> video;
  std::shared_ptr<input::SharedInjector> injector;
  std::unique_ptr<display::DisplayTarget> display_target;
};

// The car sessions over the platform: the video factory follows the same monitor choice as the
// display side, and each stream's touches the monitor its pictures come from. The display side
// reports what it finds of the driver into the agent's queue.
std::unique_ptr<streaming::StreamingState> build_sessions(Runtime& runtime, Agent& agent,
                                                          const AgentOptions& options,
                                                          SharedAllowList& allow_list,
                                                          const control::CommandSender& reports) {
  agent.display_target = std::make_unique<display::DisplayTarget>(
      runtime.blocking().get_executor(), options.monitor, options.match_viewport,
      agent.platform.display_platform(),
      [&settings = *agent.settings] { return settings.extend_mode(); },
      [reports](bool present) { reports.push(control::DriverSeen{present}); });
  // Streams open where the display side prepared them: the virtual display only while it is
  // plugged in.
  display::ConfiguredDisplaySource configured = [&target = *agent.display_target] {
    return target.prepared.load();
  };
  agent.video = std::make_shared<const video::VideoPipelineFactory>(
      video::VideoPlatform{*agent.platform.display, agent.platform.open_capture_source,
                           agent.platform.create_hardware_encoder,
                           agent.platform.enter_encode_thread},
      options.monitor, configured, options.encoder);
  agent.injector = std::make_shared<input::SharedInjector>(
      std::make_unique<input::InputInjector>(*agent.platform.touch));

  streaming::StreamingDependencies streaming;
  streaming.peers = rtc::webrtc_peer_factory();
  streaming.video = [video = agent.video](display::Mode viewport, std::uint32_t kbps) {
    return video->open_video_pipeline(viewport, kbps);
  };
  // The sessions make one display call at a time, whichever car asks, so the target is never
  // used by two calls at once.
  streaming.display.prepare = [target = agent.display_target.get()](display::Mode viewport) {
    return display::prepare_display(*target, viewport);
  };
  streaming.display.release = [target = agent.display_target.get()] {
    return display::release_display(*target);
  };
  streaming.tasks = runtime.io().get_executor();
  streaming.blocking = runtime.blocking().get_executor();
  streaming.local_address = streaming::probe_local_address;
  streaming.list_monitors = [video = agent.video] { return video->list_monitors(); };
  auto sessions = std::make_unique<streaming::StreamingState>(
      std::move(streaming), std::string(deployment::default_stun_url()));
  sessions->install_input(agent.injector, [&allow_list](std::string_view car_id) {
    return allow_list.input_allowed(car_id);
  });
  if (options.bitrate_kbps) sessions->set_starting_bitrate(*options.bitrate_kbps);
  return sessions;
}

// How a pairing code reaches the user: in a message box where there is a tray, else on the
// console, with the car page's address and, in --pair mode, a new code when it expires or
// when Enter is pressed (see answer_console_lines). `console` is made for the latter; it must
// outlive the agent loop.
std::function<void(const std::string&)> pair_code_display(
    Runtime& runtime, PlatformEnvironment& platform, const AgentOptions& options,
    const control::CommandSender& commands, std::unique_ptr<PairingConsole>& console) {
  if (options.use_tray) {
    return [&boxes = *platform.message_boxes](const std::string& code) {
      boxes.show_info_box(
          "VantaGlide",
          fmt::format("Pairing code: {}\n\nIn your car's browser open {}/car and enter this code. "
                      "It is valid for 5 minutes.",
                      code, deployment::viewer_url()));
    };
  }
  const auto server = environment_variable("VANTAGLIDE_URL");
  console = std::make_unique<PairingConsole>(
      runtime.io().get_executor(), commands,
      car_page_address(server ? *server : std::string(deployment::viewer_url())), print_line);
  return [&console = *console](const std::string& code) { console.show(code); };
}

// What the agent's commands start beyond the sessions: update checks and the driver item on
// threads of their own in `threads` (they wait for the user and for downloads; their boxes
// close when the threads are stopped), and the driver's checks. A thread that cannot start
// reports its work as over at once.
HostActions host_actions(Agent& agent, OwnedThreads& threads,
                         const control::CommandSender& reports) {
  const InstallerServices& installer = *agent.platform.installer;
  tray::MessageBoxes& boxes = *agent.platform.message_boxes;
  const control::StatusBoard& status = *agent.status;
  return HostActions{
      .check_for_updates =
          [&installer, &boxes, &status, &threads, reports](bool from_user,
                                                           std::function<void()> done) {
            const bool started = threads.start(
                "vantaglide-update",
                [&installer, &boxes, &status, reports, from_user, done](std::stop_token stop) {
                  const auto closer = boxes.close_boxes_on_stop(std::move(stop));
                  updater::run_update_check(installer.updater(), from_user ? &boxes : nullptr,
                                            {status, reports});
                  done();
                });
            if (!started) done();
          },
      .tell_update_check_running = [&boxes] { updater::tell_check_running(boxes); },
      .driver_action =
          [&installer, &boxes, &threads](std::function<void(bool)> done) {
            const bool started = threads.start(
                "vantaglide-driver", [&installer, &boxes, done](std::stop_token stop) {
                  const auto closer = boxes.close_boxes_on_stop(std::move(stop));
                  done(driver_installer::run_driver_action(installer.driver_installer(), boxes));
                });
            if (!started) done(false);
          },
      .driver_present = [&driver =
                             *agent.platform.driver] { return display::driver_present(driver); },
      .newer_driver_published =
          [&installer] {
            return driver_installer::newer_driver_published(installer.driver_installer());
          },
  };
}

// Gives the agent `command` after `first`, then every `period`; never ends by itself.
asio::awaitable<void> post_on_schedule(control::CommandSender commands,
                                       control::HostCommand command,
                                       std::chrono::steady_clock::duration first,
                                       std::chrono::steady_clock::duration period) {
  asio::steady_timer timer(co_await asio::this_coro::executor, first);
  for (;;) {
    co_await timer.async_wait(asio::use_awaitable);
    commands.push(command);
    timer.expires_at(timer.expiry() + period);
  }
}

asio::awaitable<void> forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           std::chrono::steady_clock::time_point::max());
  co_await timer.async_wait(asio::use_awaitable);
}

// The background checks: the program's updates in an installed copy, the driver's with the
// tray.
asio::awaitable<void> run_schedules(control::CommandSender commands, bool updates,
                                    bool driver_updates) {
  using namespace asio::experimental::awaitable_operators;
  auto update_checks = updates ? post_on_schedule(commands, control::CheckForUpdates{false},
                                                  updater::kFirstCheck, updater::kCheckPeriod)
                               : forever();
  auto driver_looks = driver_updates ? post_on_schedule(commands, control::LookForDriverUpdate{},
                                                        driver_installer::kFirstWatch,
                                                        driver_installer::kWatchPeriod)
                                     : forever();
  co_await (std::move(update_checks) && std::move(driver_looks));
}

// Enter on the console asks for a new code (--pair); otherwise nothing is read.
asio::awaitable<void> answer_enter_presses(PairingConsole* console) {
  if (console != nullptr) co_await answer_console_lines([console] { console->enter_pressed(); });
  co_await forever();
}

// Ctrl+C and SIGTERM stop the agent the way Quit does.
asio::awaitable<void> stop_on_signal(asio::signal_set& signals, control::CommandSender commands,
                                     StopWatchdog& watchdog) {
  co_await signals.async_wait(asio::use_awaitable);
  watchdog.arm();
  commands.push(control::Quit{});
  co_await forever();
}

// `home` receives the agent's objects, which the caller destroys after the runtime. The
// watchdog outlives both, so it also bounds their end.
asio::awaitable<Exit> start(Runtime& runtime, std::unique_ptr<Agent>& home, StopWatchdog& watchdog,
                            CommandLine command_line) {
  platform::attach_parent_console();
  home = std::make_unique<Agent>(Agent{system_environment(runtime.threads()), nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr});
  Agent& agent = *home;
  if (updater::run_installer_startup(command_line.args(), agent.platform.installer->framework())) {
    co_return 0;
  }

  if (command_line.has_flag("--help") || command_line.has_flag("-h")) {
    print_line(kUsage);
    co_return 0;
  }
  if (command_line.has_flag("--version")) {
    print_line(fmt::format("vantaglide-host {}", updater::program_version()));
    co_return 0;
  }

  log::init_to_stdout(environment_variable("VANTAGLIDE_LOG").value_or(""));
  platform::set_dpi_awareness();

  if (auto status = run_subcommand(command_line, agent.platform)) co_return *status;

  // Installed before anything slow, so Ctrl+C during start-up also ends the agent cleanly.
  asio::signal_set ctrl_c(co_await asio::this_coro::executor, SIGINT, SIGTERM);

  bool use_tray = !command_line.has_flag("--pair") && !command_line.has_flag("--no-tray");
  // One tray agent per logon, also where no tray can be shown; a second one ends quietly, once
  // it has asked the running one to show its status, so the launch is seen to do something.
  if (use_tray && !tray::acquire_single_instance(files::path_from_utf8(
                      environment_variable("XDG_RUNTIME_DIR").value_or("")))) {
    (void)tray::show_running_agent();
    co_return 0;
  }
  // The tray agent starts from the Run key or the Start menu, where no console shows its lines;
  // the one per logon writes them to a file as well (runs with --pair or --no-tray, which may
  // run side by side, keep to their console).
  if (use_tray) {
    const auto logs = data_folder() / "logs";
    if (auto file = log::add_log_file(logs); file) {
      logger().debug("log file in {}", files::path_to_utf8(logs));
    } else {
      logger().warn("no log file: {}", file.error().message());
    }
  }
  if (use_tray && !agent.platform.create_tray_shell) {
    logger().info("no tray on this platform; running without it");
    use_tray = false;
  }

  // Every value on the command line is checked before the data folder or a key is made.
  for (const auto& warning : ignored_argument_warnings(command_line)) logger().warn("{}", warning);
  auto options = parse_agent_options(command_line);
  if (!options) co_return std::unexpected(std::move(options.error()));
  options->use_tray = use_tray;
  std::optional<bool> extend;
  if (auto display = command_line.flag_value("--display")) {
    auto parsed = settings::parse_display_mode(*display);
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    extend = *parsed;
  }
  const bool updates = updater::updates_enabled(agent.platform.installer->updater());

  const auto server_url = environment_variable("VANTAGLIDE_URL")
                              .value_or(std::string(deployment::default_server_url()));
  if (auto usable = signalling::check_server_address(server_url); !usable) {
    logger().error("VANTAGLIDE_URL {}", usable.error().message());
  }
  const auto folder = data_folder();
  // Before anything initialises GStreamer (the sessions' WebRTC stack does).
  platform::use_own_gstreamer(folder);
  auto identity = load_identity(folder);
  if (!identity) co_return identity.error();
  print_line(fmt::format("host id: {}", identity->identity->host_id()));

  // Stored settings first, then --display on top of them (and saved).
  agent.settings = settings::Settings::load(folder);
  if (extend) agent.settings->set_display_mode(*extend);
  control::HostStatus first_status;
  first_status.driver_present = display::driver_present(*agent.platform.driver);
  first_status.extend = agent.settings->extend_mode();
  first_status.touch_for_all = agent.settings->touch_allowed();
  agent.status = std::make_unique<control::StatusBoard>(std::move(first_status));
  const AwakeWhileStreaming awake(*agent.status, *agent.platform.power);

  logger().debug("agent starting server={} extend={} touch={}", server_url,
                 agent.settings->extend_mode(), agent.settings->touch_allowed());

  // The agent's one command queue: the tray, the console, the schedules and the work the agent
  // starts all send into it.
  auto [commands, command_receiver] = make_queue<control::HostCommand>();
  agent.allow_list =
      std::make_unique<SharedAllowList>(std::move(*identity->allow_list), *agent.settings);
  SharedAllowList& allow_list = *agent.allow_list;
  auto sessions = build_sessions(runtime, agent, *options, allow_list, commands);
  // Both before signing in, side by side on the blocking workers.
  // A run that crashed or was killed while a car streamed in extend mode left its virtual
  // monitor plugged, and Windows may keep windows on a screen nobody sees.
  // A car that waits for this PC offers the moment the agent signs in, and the first answer
  // of a process needs its DTLS certificate, whose RSA key takes a tenth of a second or more
  // to make. Made before signing in, it no longer holds up that answer: the first car's
  // answer costs what later ones do.
  auto prepare_webrtc = [] { rtc::prepare_webrtc(); };
  {
    using namespace asio::experimental::awaitable_operators;
    auto unplugged =
        co_await (display::unplug_left_over(*agent.display_target) &&
                  run_blocking(runtime.blocking().get_executor(), std::move(prepare_webrtc)));
    if (!unplugged) {
      logger().warn("could not unplug the virtual display left by an earlier run: {}",
                    unplugged.error().message());
    }
  }
  auto [to_server, events] = signalling::spawn_signalling(
      runtime.io().get_executor(), signalling::websocket_url(server_url), identity->identity,
      environment_variable("VANTAGLIDE_EXTRA_CA_CERTS").value_or(""));

  std::unique_ptr<PairingConsole> console;
  auto show_pair_code = pair_code_display(runtime, agent.platform, *options, commands, console);
  if (options->pair) commands.push(control::Pair{});
  tray::TrayThread tray_thread;
  if (use_tray) {
    tray_thread = tray::start_tray_thread(
        tray::TrayServices{
            .boxes = *agent.platform.message_boxes,
            .autostart = *agent.platform.autostart,
            .commands = commands,
            .status = *agent.status,
            .website = std::string(deployment::viewer_url()),
            .greet = tray::first_start_of_version(folder, updater::program_version())},
        agent.platform.create_tray_shell);
  }

  // The agent loop runs on one strand; each car's session runs on a strand of its own.
  using namespace asio::experimental::awaitable_operators;
  AgentContext context{.sessions = std::move(sessions),
                       .signalling = std::move(to_server),
                       .allow_list = allow_list,
                       .settings = *agent.settings,
                       .status = *agent.status,
                       .reports = commands,
                       .blocking = runtime.blocking().get_executor(),
                       .show_pair_code = show_pair_code,
                       .actions = host_actions(agent, runtime.threads(), commands),
                       .stopping = [&watchdog] { watchdog.arm(); },
                       .with_input = options->with_input};
  auto agent_strand = asio::make_strand(runtime.io());
  co_await (
      asio::co_spawn(agent_strand,
                     run_agent(std::move(context), std::move(events), std::move(command_receiver)),
                     asio::use_awaitable) ||
      stop_on_signal(ctrl_c, commands, watchdog) || run_schedules(commands, updates, use_tray) ||
      answer_enter_presses(options->pair ? console.get() : nullptr));
  // What holds the end of a Windows session waits for this, before the tray thread is joined.
  agent.status->update([](control::HostStatus& s) { s.stopped = true; });
  // Open boxes close now; the update and driver threads are joined once the runtime is down.
  runtime.threads().request_stop();
  // Leaving stops and joins the tray's thread, which takes its icon away.
  co_return 0;
}

asio::awaitable<int> run(Runtime& runtime, std::unique_ptr<Agent>& agent, StopWatchdog& watchdog,
                         CommandLine command_line) {
  auto exit = co_await start(runtime, agent, watchdog, std::move(command_line));
  if (exit) co_return *exit;
  std::fflush(stdout);
  std::fprintf(stderr, "error: %s\n", exit.error().message().c_str());
  co_return 2;
}

}  // namespace

int run_program(std::vector<std::string> args) {
  // Armed by a stop, it watches everything below until the end: the tray thread, the owned
  // threads and the runtime's last tasks.
  StopWatchdog watchdog;
  // Destroyed after the runtime: what is left of its tasks and threads still uses the agent's
  // objects while it ends.
  std::unique_ptr<Agent> agent;
  std::unique_ptr<Runtime> runtime;
  try {
    runtime = std::make_unique<Runtime>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: could not start the asynchronous runtime: %s\n", e.what());
    return 1;
  }
  int status = runtime->run(run(*runtime, agent, watchdog, CommandLine(std::move(args))));
  // The owned threads are joined first, then the blocking workers, then the tasks left on the
  // io_context are destroyed (a stream's sender joins its encode thread as it goes); the agent's
  // objects go last.
  runtime.reset();
  agent.reset();
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}

}  // namespace vantaglide::app
