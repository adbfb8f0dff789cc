// Cars do not wait for each other: the real agent loop and sessions over a display whose plug
// for one car takes 10 s, while another car offers and trickles its candidates.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/agent.h"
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
using testing::eventually;

TEST(AgentCars, ACarWhosePlugTakesTenSecondsHoldsUpNoOtherCar) {
  testing::LogCapture log;
  testing::TempFolder data;
  auto settings = settings::Settings::load(data.path());
  SharedAllowList allow_list(*AllowList::load(data / "cars.txt"), *settings);
  allow_list.with([](AllowList& list) {
    list.add("car-a");
    list.add("car-b");
  });

  asio::io_context io;
  asio::thread_pool blocking(1);
  // Car A's monitor takes the driver 10 s to plug in; the test may end the wait sooner.
  asio::steady_timer driver(io);
  std::vector<display::Mode> plugged;
  testing::FakePeerFactory peers;
  streaming::StreamingDependencies deps;
  deps.peers = peers.factory();
  deps.video = [](display::Mode, std::uint32_t) -> Result<video::VideoPipeline> {
    auto video = std::make_shared<testing::FakeVideoLog>();
    return video::VideoPipeline{std::make_unique<testing::FakeFrameSource>(video),
                                std::make_unique<testing::FakeEncoder>(video),
                                {},
                                {}};
  };
  deps.display.prepare = [&](display::Mode viewport) -> asio::awaitable<Result<void>> {
    driver.expires_after(10s);
    co_await driver.async_wait(asio::as_tuple(asio::use_awaitable));
    plugged.push_back(viewport);
    co_return Result<void>{};
  };
  deps.display.release = []() -> asio::awaitable<Result<void>> { co_return Result<void>{}; };
  deps.tasks = io.get_executor();
  deps.blocking = blocking.get_executor();
  deps.local_address = [] { return std::string("127.0.0.1"); };

  control::StatusBoard status;
  auto [commands, command_receiver] = make_queue<control::HostCommand>();
  auto [to_server, sent] = make_queue<signalling::Command>();
  auto [events, event_receiver] = make_queue<signalling::SignalEvent>();
  AgentContext context{
      .sessions = std::make_unique<streaming::StreamingState>(std::move(deps), "stun:s:3478"),
      .signalling = std::move(to_server),
      .allow_list = allow_list,
      .settings = *settings,
      .status = status,
      .reports = commands,
      .blocking = blocking.get_executor(),
      .show_pair_code = {},
      .actions = {},
      .stopping = {},
      .with_input = false};
  auto signal = [&](std::string_view car, std::string_view payload) {
    if (auto message = testing::relayed_message(car, payload)) events.push(std::move(*message));
  };
  auto peer_of = [&](std::string_view sdp) -> testing::FakePeerConnection* {
    for (auto& peer : peers.made) {
      std::lock_guard lock(peer->mutex);
      if (!peer->offers.empty() && peer->offers[0] == sdp) return peer.get();
    }
    return nullptr;
  };
  std::vector<signalling::Command> answers;
  auto answered = [&](const std::string& car) {
    while (auto command = sent.try_pop()) answers.push_back(std::move(*command));
    const signalling::Command answer = signalling::HostToServer(
        signalling::to_server::Signal{car, signalling::to_car::Answer{"v=0\r\nfake answer\r\n"}});
    return std::ranges::find(answers, answer) != answers.end();
  };

  bool ended = false;
  auto agent = [&]() -> asio::awaitable<void> {
    auto cars = [&]() -> asio::awaitable<void> {
      signal("car-a", R"({"kind":"viewport","w":1920,"h":1080,"fps":60})");
      signal("car-a", R"({"kind":"offer","sdp":"v=0 a"})");
      signal("car-b", R"({"kind":"offer","sdp":"v=0 b"})");
      signal("car-b", R"({"kind":"ice","candidate":{"candidate":"candidate:1 1 udp 1 )"
                      R"(127.0.0.1 9 typ host","sdpMid":"0","sdpMLineIndex":0}})");
      // Well within the 10 s car A's plug takes: car B is answered and its candidate applied.
      EXPECT_TRUE(co_await eventually([&] { return answered("car-b"); }, 2s));
      EXPECT_TRUE(co_await eventually(
          [&] {
            auto* b = peer_of("v=0 b");
            if (b == nullptr) return false;
            std::lock_guard lock(b->mutex);
            return b->candidates.size() == 1;
          },
          2s));
      EXPECT_TRUE(plugged.empty());  // car A still waits for its monitor
      EXPECT_TRUE(co_await eventually([&] { return status.current().streaming_cars == 2; }, 2s));

      driver.cancel();  // the driver is done with car A's monitor
      EXPECT_TRUE(co_await eventually([&] { return plugged.size() == 1; }, 2s));
      EXPECT_TRUE(answered("car-a"));
      commands.push(control::Quit{});
    };
    asio::co_spawn(co_await asio::this_coro::executor, cars(), asio::detached);
    co_await run_agent(std::move(context), std::move(event_receiver), std::move(command_receiver));
    EXPECT_EQ(status.current().streaming_cars, 0u);
  };
  asio::co_spawn(io, agent(), [&](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
    ended = true;
  });
  io.run_for(20s);
  EXPECT_TRUE(ended);
  EXPECT_EQ(plugged, std::vector<display::Mode>{display::Mode(1920, 1080, 60)});
  blocking.join();
}

}  // namespace
}  // namespace vantaglide::app
