// The stop path with the real sessions and display preparation over fakes of the platform: a
// car streams through the virtual monitor, the agent is told to quit, and the stream's encode
// thread is joined and the monitor unplugged before the agent loop returns.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/agent.h"
#include "display/display_target.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_display_api.h"
#include "fakes/fake_driver_api.h"
#include "fakes/fake_peer_connection.h"
#include "fakes/fake_video.h"
#include "streaming/streaming_state.h"
#include "support/coroutines.h"
#include "support/log_capture.h"
#include "support/relayed_signal.h"
#include "support/temp_folder.h"

namespace vantaglide::app {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using testing::eventually;

const Bytes kUnplug{0x01, 0x08, 0, 0};

TEST(AgentStop, QuitWhileACarStreamsThroughTheVirtualMonitorUnplugsItFirst) {
  testing::LogCapture log;
  testing::TempFolder data;
  auto settings = settings::Settings::load(data.path());
  settings->set_display_mode(true);  // extend: the car gets a monitor of its own
  SharedAllowList allow_list(*AllowList::load(data / "cars.txt"), *settings);
  allow_list.with([](AllowList& list) { list.add("car-1"); });

  // The driver and the desktop: the virtual monitor appears when it is plugged in.
  testing::FakeDisplayApi desktop;
  desktop.add(R"(\\.\DISPLAY1)", "NVIDIA", "DELL U2720Q", true, 0, 0, 2560, 1440, 60);
  testing::FakeDriverApi driver;
  driver.state->on_request = [&](const Bytes& request) {
    if (request.size() == 16 && !desktop.find(R"(\\.\DISPLAY7)")) {
      desktop.add(R"(\\.\DISPLAY7)", "VantaGlide IDD", "VantaGlide", false, 2560, 0, 1280, 720, 60);
    }
  };
  testing::FakeClock clock;
  asio::thread_pool blocking(1);
  display::DisplayTarget target(
      blocking.get_executor(), display::MonitorConfigured{}, false, {desktop, driver, clock},
      [&] { return settings->extend_mode(); }, [](bool) {});

  asio::io_context io;
  testing::FakePeerFactory peers;
  streaming::StreamingDependencies deps;
  deps.peers = peers.factory();
  std::shared_ptr<testing::FakeVideoLog> video;
  deps.video = [&video](display::Mode, std::uint32_t) -> Result<video::VideoPipeline> {
    video = std::make_shared<testing::FakeVideoLog>();
    return video::VideoPipeline{std::make_unique<testing::FakeFrameSource>(video),
                                std::make_unique<testing::FakeEncoder>(video),
                                {},
                                {}};
  };
  deps.display.prepare = [&](display::Mode viewport) {
    return display::prepare_display(target, viewport);
  };
  deps.display.release = [&] { return display::release_display(target); };
  deps.tasks = io.get_executor();
  deps.blocking = blocking.get_executor();
  deps.local_address = [] { return std::string("127.0.0.1"); };
  auto sessions = std::make_unique<streaming::StreamingState>(std::move(deps), "stun:s:3478");

  control::StatusBoard status;
  auto [commands, command_receiver] = make_queue<control::HostCommand>();
  auto [to_server, sent] = make_queue<signalling::Command>();
  auto [events, event_receiver] = make_queue<signalling::SignalEvent>();
  int stops = 0;
  AgentContext context{.sessions = std::move(sessions),
                       .signalling = std::move(to_server),
                       .allow_list = allow_list,
                       .settings = *settings,
                       .status = status,
                       .reports = commands,
                       .blocking = blocking.get_executor(),
                       .show_pair_code = {},
                       .actions = {},
                       .stopping = [&] { ++stops; },
                       .with_input = false};
  // Payloads as they arrive from the server: parsed text.
  auto signal = [&](std::string_view payload) {
    if (auto message = testing::relayed_message("car-1", payload)) {
      events.push(std::move(*message));
    }
  };

  bool ended = false;
  auto agent = [&]() -> asio::awaitable<void> {
    auto car = [&]() -> asio::awaitable<void> {
      signal(R"({"kind":"viewport","w":1280,"h":720,"fps":30})");
      signal(R"({"kind":"offer","sdp":"v=0\r\ncar offer\r\n"})");
      EXPECT_TRUE(co_await eventually([&] { return sent.has_item(); }));  // the answer
      peers.made.at(0)->events.state_changed(rtc::PeerState::Connected);
      EXPECT_TRUE(co_await eventually([&] { return status.current().streaming_cars == 1; }));
      EXPECT_TRUE(co_await eventually([&] { return video && video->frames > 0; }));
      EXPECT_EQ(target.prepared, display::ConfiguredDisplay::VirtualDisplay);
      EXPECT_NE(driver.state->requests.back(), kUnplug);

      commands.push(control::Quit{});
    };
    asio::co_spawn(co_await asio::this_coro::executor, car(), asio::detached);
    co_await run_agent(std::move(context), std::move(event_receiver), std::move(command_receiver));
    // Back from the loop: the stream is closed, its encode thread has ended, and the monitor is
    // gone, in that order.
    EXPECT_EQ(status.current().streaming_cars, 0u);
    EXPECT_TRUE(video && video->frame_thread_ended);
    EXPECT_EQ(driver.state->requests.back(), kUnplug);
    EXPECT_EQ(target.prepared, display::ConfiguredDisplay::Primary);
  };
  // One runtime for the agent, the sessions' tasks and the video senders.
  asio::co_spawn(io, agent(), [&](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
    ended = true;
  });
  io.run_for(20s);
  EXPECT_TRUE(ended);
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(log.has(" INFO vantaglide_host::agent: stopping: closing every stream\n"));
  blocking.join();
}

}  // namespace
}  // namespace vantaglide::app
