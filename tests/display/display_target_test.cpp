#include "display/display_target.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <optional>
#include <stdexcept>
#include <thread>

#include "fakes/fake_clock.h"
#include "fakes/fake_display_api.h"
#include "fakes/fake_driver_api.h"

namespace vantaglide::display {
namespace {

namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;
using Outcome = Result<void>;

const Bytes kUnplug{0x01, 0x08, 0, 0};

class ThrowingDriver : public testing::FakeDriverApi {
 public:
  bool device_interface_present() override { throw std::runtime_error("device query crashed"); }
};

// The event loop runs on the test's thread; the blocking work goes to a pool of its own.
class DisplayTargetTest : public ::testing::Test {
 protected:
  DisplayTargetTest() {
    display_.add(R"(\\.\DISPLAY1)", "NVIDIA", "DELL U2720Q", true, 0, 0, 2560, 1440, 60);
    // Like the real driver: the monitor appears at the requested size right after a plug.
    driver_.state->on_request = [this](const Bytes& request) {
      if (request.size() == 16 && !display_.find(R"(\\.\DISPLAY7)")) {
        display_.add(R"(\\.\DISPLAY7)", "VantaGlide IDD", "VantaGlide", false, 2560, 0,
                     request[4] | request[5] << 8, request[8] | request[9] << 8, 60);
      }
    };
  }
  ~DisplayTargetTest() override { pool_.join(); }

  DisplayTarget target(DriverApi& driver, bool match_viewport = false) {
    return DisplayTarget(
        pool_.get_executor(), MonitorConfigured{}, match_viewport, {display_, driver, clock_},
        [this] { return extend_.load(); }, [this](bool present) { driver_seen_ = present; });
  }

  Outcome run(asio::awaitable<Outcome> task) {
    std::optional<Outcome> outcome;
    asio::co_spawn(io_, std::move(task), [&](std::exception_ptr e, Outcome o) {
      if (e) std::rethrow_exception(e);
      outcome = std::move(o);
    });
    io_.restart();
    io_.run();
    return *outcome;
  }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  testing::FakeDisplayApi display_;
  testing::FakeDriverApi driver_;
  testing::FakeClock clock_;
  std::atomic<bool> extend_{false};
  std::atomic<std::optional<bool>> driver_seen_;
};

TEST_F(DisplayTargetTest, ExtendModeWithTheDriverPlugsOnAWorkerAndKeepsTheConnection) {
  extend_ = true;
  auto t = target(driver_);
  ASSERT_TRUE(run(prepare_display(t, {1280, 720, 30})));
  EXPECT_EQ(driver_seen_.load(), true);
  EXPECT_EQ(t.prepared, ConfiguredDisplay::VirtualDisplay);
  EXPECT_TRUE(t.connection.pipe);
  EXPECT_EQ(t.connection.plugged, (Mode{1280, 720, 30}));
  ASSERT_FALSE(display_.threads.empty());
  for (auto id : display_.threads) EXPECT_NE(id, std::this_thread::get_id());

  ASSERT_TRUE(run(prepare_display(t, {1280, 720, 60})));  // a new viewport is sent again
  ASSERT_TRUE(run(release_display(t)));
  ASSERT_EQ(driver_.state->requests.size(), 3u);
  EXPECT_EQ(driver_.state->requests.at(2), kUnplug);
  EXPECT_EQ(driver_.state->opens, 1);
  EXPECT_EQ(driver_.state->closes, 0);  // the pipe stays for the life of the process
  EXPECT_TRUE(t.connection.pipe);
  EXPECT_FALSE(t.connection.plugged);
  EXPECT_EQ(t.prepared, ConfiguredDisplay::Primary);

  // A plug the driver refuses leaves the streams on the primary monitor.
  driver_.state->replies.push_back(Bytes{0xff, 0xff, 0xff, 0xff});
  EXPECT_FALSE(run(prepare_display(t, {1280, 720, 30})));
  EXPECT_EQ(t.prepared, ConfiguredDisplay::Primary);
}

TEST_F(DisplayTargetTest, WithoutTheDriverExtendFallsBackToDuplicate) {
  extend_ = true;
  driver_.present = false;
  auto plain = target(driver_);
  ASSERT_TRUE(run(prepare_display(plain, {1280, 720, 30})));
  EXPECT_EQ(driver_seen_.load(), false);
  EXPECT_EQ(plain.prepared, ConfiguredDisplay::Primary);
  EXPECT_TRUE(driver_.state->requests.empty());
  EXPECT_TRUE(display_.changes.empty());

  auto matching = target(driver_, true);
  ASSERT_TRUE(run(prepare_display(matching, {1280, 720, 30})));
  EXPECT_EQ(display_.find(R"(\\.\DISPLAY1)")->mode->pels_width, 1280u);

  display_.test_result = -2;
  EXPECT_EQ(run(prepare_display(matching, {1024, 768, 30})).error(),
            R"(\\.\DISPLAY1 does not support 1024x768@30 (test returned -2))");
}

TEST_F(DisplayTargetTest, DuplicateModeUnplugsAndIgnoresItsFailure) {
  extend_ = true;
  auto t = target(driver_);
  ASSERT_TRUE(run(prepare_display(t, {1280, 720, 30})));
  // The setting changes while the virtual display streams: streams keep to it until the next
  // preparation.
  extend_ = false;
  EXPECT_EQ(t.prepared, ConfiguredDisplay::VirtualDisplay);
  driver_.state->replies.push_back(Bytes{0xff, 0xff, 0xff, 0xff});
  EXPECT_TRUE(run(prepare_display(t, {1280, 720, 30})));
  EXPECT_EQ(driver_.state->requests.back(), kUnplug);
  EXPECT_FALSE(t.connection.plugged);
  EXPECT_EQ(t.prepared, ConfiguredDisplay::Primary);
  EXPECT_TRUE(display_.changes.empty());  // no --match-viewport

  driver_.state->replies.push_back(Bytes{0xff, 0xff, 0xff, 0xff});
  EXPECT_EQ(run(release_display(t)).error(),
            "display driver refused the request (status 0xffffffff)");
}

TEST_F(DisplayTargetTest, WorkThatEndsAbnormallyLosesTheConnection) {
  extend_ = true;
  ThrowingDriver throwing;
  auto t = target(throwing);
  t.connection.pipe = std::make_unique<testing::FakeDriverPipe>(driver_.state);
  t.connection.plugged = Mode{1280, 720, 30};
  EXPECT_EQ(run(prepare_display(t, {1280, 720, 30})).error(), "device query crashed");
  EXPECT_FALSE(t.connection.pipe);
  EXPECT_FALSE(t.connection.plugged);
  pool_.join();  // the worker lets go of what it held once it has finished
  EXPECT_EQ(driver_.state->closes, 1);
}

TEST_F(DisplayTargetTest, AtStartALeftMonitorIsUnpluggedOnAWorkerAndThePipeKept) {
  extend_ = true;
  auto t = target(driver_);
  ASSERT_TRUE(run(unplug_left_over(t)));
  EXPECT_EQ(driver_.state->requests, (std::vector<Bytes>{kUnplug}));
  EXPECT_TRUE(t.connection.pipe);
  ASSERT_TRUE(run(prepare_display(t, {1280, 720, 30})));
  EXPECT_EQ(driver_.state->opens, 1);
}

}  // namespace
}  // namespace vantaglide::display
