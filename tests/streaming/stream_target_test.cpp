// A car's touches land on the monitor its stream captures, through the real display
// preparation, pipeline factory and injector over fake display, driver and touch calls.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "display/display_target.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_data_channel.h"
#include "fakes/fake_display_api.h"
#include "fakes/fake_driver_api.h"
#include "fakes/fake_peer_connection.h"
#include "fakes/fake_touch_api.h"
#include "fakes/fake_video.h"
#include "input/injector.h"
#include "signalling/messages.h"
#include "streaming/streaming_state.h"
#include "support/coroutines.h"
#include "support/log_capture.h"
#include "support/relayed_signal.h"
#include "video/pipeline.h"

namespace vantaglide::streaming {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using input::kContactDown;
using input::kContactUp;
using input::kContactUpdate;
using input::TouchContact;
using Frame = std::vector<TouchContact>;

constexpr const char* kPrimary = R"(\\.\DISPLAY1)";
constexpr const char* kVirtual = R"(\\.\DISPLAY7)";
const std::vector<std::uint8_t> kRefusal{0xff, 0xff, 0xff, 0xff};

class StreamTargetTest : public ::testing::Test {
 protected:
  StreamTargetTest() {
    display_.add(kPrimary, "NVIDIA", "DELL U2720Q", true, 0, 0, 2560, 1440, 60);
    // Like the real driver: the virtual monitor is there at the requested size right after a
    // plug, right of the primary one.
    driver_.state->on_request = [this](const std::vector<std::uint8_t>& request) {
      if (request.size() != 16) return;
      const std::uint32_t width = request[4] | request[5] << 8;
      const std::uint32_t height = request[8] | request[9] << 8;
      if (auto* plugged = display_.find(kVirtual)) {
        plugged->mode->pels_width = width;
        plugged->mode->pels_height = height;
      } else {
        display_.add(kVirtual, "VantaGlide IDD", "VantaGlide", false, 2560, 0, width, height, 60);
      }
    };

    StreamingDependencies deps;
    deps.peers = peers_.factory();
    // The real factory picks the monitor; only the encoding is left out.
    deps.video = [this](display::Mode viewport,
                        std::uint32_t kbps) -> Result<video::VideoPipeline> {
      auto pipeline = factory_.open_video_pipeline(viewport, kbps);
      if (pipeline) pipeline->encoder = std::make_unique<testing::FakeEncoder>(video_log_);
      return pipeline;
    };
    deps.display.prepare = [this](display::Mode viewport) {
      return display::prepare_display(target_, viewport);
    };
    deps.display.release = [this] { return display::release_display(target_); };
    deps.tasks = io_.get_executor();
    deps.blocking = blocking_.get_executor();
    deps.local_address = [] { return std::string("127.0.0.1"); };
    deps.list_monitors = [this] { return factory_.list_monitors(); };
    state_ = std::make_unique<StreamingState>(std::move(deps), "stun:stun.example.test:3478");
    state_->install_input(injector_, [](std::string_view) { return true; });
  }
  ~StreamTargetTest() override {
    run(state_->close_all());
    io_.run_for(50ms);
    blocking_.join();
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return testing::run_on(io_, std::move(task));
  }
  // Pumps the runtime until `condition` holds (at least once) or two seconds pass.
  bool pump_until(const std::function<bool()>& condition) {
    for (int i = 0; i < 400 && (i == 0 || !condition()); ++i) {
      io_.restart();
      io_.run_for(5ms);
    }
    return condition();
  }
  // Hands one payload, read as the server relays it, to car-1's session and waits until the
  // car and the display have handled it.
  void signal(const char* payload) {
    state_->handle_signal("car-1", testing::relayed_signal("car-1", payload));
    run(state_->settled());
  }

  // Opens car-1's stream and its input channel; true once the first picture went out.
  bool stream() {
    signal(R"({"kind":"offer","sdp":"v=0\r\ncar offer\r\n"})");
    auto& peer = *peers_.made.back();
    peer.events.state_changed(rtc::PeerState::Connected);
    peer.events.data_channel(input_);
    return pump_until([&] { return peer.sample_count() >= 1; });
  }

  // The frames injected so far, read under the injector's mutex: the blocking worker injects.
  std::vector<Frame> frames() {
    return injector_->with([this](input::Injector&) { return touch_.frames(); });
  }
  // Sends one input message and waits until it was handled.
  void touch(const char* message) {
    const std::size_t before = frames().size();
    input_->receive(message);
    pump_until([&] { return frames().size() > before; });
  }

  asio::io_context io_;
  asio::thread_pool blocking_{1};
  testing::FakeDisplayApi display_;
  testing::FakeDriverApi driver_;
  testing::FakeClock clock_;
  std::atomic<bool> extend_{true};
  display::DisplayTarget target_{
      blocking_.get_executor(),    display::MonitorConfigured{},      false,
      {display_, driver_, clock_}, [this] { return extend_.load(); }, [](bool) {}};
  std::vector<std::string> captured_;  // the device name of every capture opened
  std::shared_ptr<testing::FakeVideoLog> video_log_ = std::make_shared<testing::FakeVideoLog>();
  video::VideoPipelineFactory factory_{
      video::VideoPlatform{display_,
                           [this](const display::Monitor& monitor, const display::Mode&)
                               -> Result<std::unique_ptr<video::FrameSource>> {
                             captured_.push_back(monitor.device_name);
                             return std::make_unique<testing::FakeFrameSource>(video_log_);
                           },
                           {},
                           {}},
      display::MonitorConfigured{}, [this] { return target_.prepared.load(); },
      video::EncoderKind::Software};
  testing::FakeTouchApi touch_;
  std::shared_ptr<input::SharedInjector> injector_ =
      std::make_shared<input::SharedInjector>(std::make_unique<input::InputInjector>(touch_));
  testing::FakePeerFactory peers_;
  std::shared_ptr<testing::FakeDataChannel> input_ =
      std::make_shared<testing::FakeDataChannel>("input");
  testing::LogCapture log_;
  std::unique_ptr<StreamingState> state_;
};

// The tray switches to duplicate while the car streams the virtual monitor, and the car's next
// viewport makes the display side stand for the primary monitor again (the driver refused the
// unplug, so the virtual monitor and its picture stay). The touches stay on the picture.
TEST_F(StreamTargetTest, SwitchingToDuplicateMidStreamKeepsTheTouchesOnTheCapturedMonitor) {
  signal(R"({"kind":"viewport","w":1280,"h":720,"fps":30})");
  ASSERT_TRUE(stream());
  EXPECT_EQ(captured_, std::vector<std::string>{kVirtual});
  touch(R"({"t":"down","id":0,"x":0.5,"y":0.5})");

  extend_ = false;
  driver_.state->replies.push_back(kRefusal);
  signal(R"({"kind":"viewport","w":1280,"h":720,"fps":30})");
  ASSERT_EQ(driver_.state->requests.size(), 2u);  // the unplug was asked for
  EXPECT_EQ(target_.prepared, display::ConfiguredDisplay::Primary);
  ASSERT_TRUE(display_.find(kVirtual));

  touch(R"({"t":"move","id":0,"x":1,"y":1})");
  touch(R"({"t":"up","id":0})");
  EXPECT_EQ(frames(), (std::vector<Frame>{
                          {{0, 2560 + 640, 360, kContactDown}},  // 0.5 x 1279 = 639.5 -> 640
                          {{0, 2560 + 1279, 719, kContactUpdate}},
                          {{0, 2560 + 1279, 719, kContactUp}},
                      }));
}

// The user drags the virtual monitor to the left of the primary one and Windows says the
// display changed: a finger held down through it starts again with a down, and lands on the new
// place. A monitor that leaves the desktop lifts its fingers; touches wait until it is back.
TEST_F(StreamTargetTest, ADisplayChangeMovesTheTouchesAndStartsHeldContactsAgain) {
  signal(R"({"kind":"viewport","w":1280,"h":720,"fps":30})");
  ASSERT_TRUE(stream());
  touch(R"({"t":"down","id":3,"x":0,"y":0})");
  ASSERT_EQ(frames().back(), (Frame{{3, 2560, 0, kContactDown}}));

  display_.find(kVirtual)->mode->position_x = -1280;
  display_.find(kVirtual)->mode->position_y = 200;
  run(state_->display_changed());
  EXPECT_TRUE(log_.has(R"( INFO vantaglide_host::windows_media: stream follows \\.\DISPLAY7 at )"
                       "(-1280,200) 1280x720, encoded 1280x720\n"))
      << log_.text();
  const std::size_t before = frames().size();
  touch(R"({"t":"move","id":3,"x":1,"y":0})");
  // The held contact's next frame (the move, or a repeat of the held finger just before it)
  // starts it again.
  EXPECT_EQ(frames().at(before).front().flags, kContactDown);
  EXPECT_EQ(frames().back().front().x, -1);
  EXPECT_EQ(frames().back().front().y, 200);
  touch(R"({"t":"move","id":3,"x":1,"y":1})");
  EXPECT_EQ(frames().back(), (Frame{{3, -1, 919, kContactUpdate}}));

  auto plugged = *display_.find(kVirtual);
  display_.devices.pop_back();
  run(state_->display_changed());
  EXPECT_TRUE(log_.has(R"( WARN vantaglide_host::windows_media: \\.\DISPLAY7 left the desktop; )"
                       "its stream's touches are dropped until it is back\n"))
      << log_.text();
  EXPECT_EQ(frames().back(), (Frame{{3, -1, 919, kContactUp}}));
  const std::size_t lifted = frames().size();
  input_->receive(R"({"t":"down","id":3,"x":0,"y":0})");
  for (int i = 0; i < 40; ++i) pump_until([] { return true; });  // a few hold intervals
  EXPECT_EQ(frames().size(), lifted);  // nothing landed, and nothing was held

  display_.devices.push_back(plugged);
  run(state_->display_changed());
  touch(R"({"t":"down","id":4,"x":0,"y":1})");
  EXPECT_EQ(frames().back(), (Frame{{4, -1280, 919, kContactDown}}));
}

// In extend mode a new viewport plugs the virtual monitor at the new size; the stream's touches
// follow at once, without waiting for Windows' message.
TEST_F(StreamTargetTest, AViewportThatResizesTheVirtualMonitorRefreshesTheTarget) {
  signal(R"({"kind":"viewport","w":1280,"h":720,"fps":30})");
  ASSERT_TRUE(stream());
  signal(R"({"kind":"viewport","w":1920,"h":1080,"fps":30})");
  EXPECT_EQ(display_.find(kVirtual)->mode->pels_width, 1920u);
  touch(R"({"t":"down","id":1,"x":1,"y":1})");
  EXPECT_EQ(frames(), (std::vector<Frame>{{{1, 2560 + 1919, 1079, kContactDown}}}));
}

}  // namespace
}  // namespace vantaglide::streaming
