#include "display/idd.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "fakes/fake_display_api.h"
#include "fakes/fake_driver_api.h"
#include "support/log_capture.h"
#include "support/words.h"

namespace vantaglide::display {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using testing::words;

constexpr const char* kVirtual = R"(\\.\DISPLAY7)";

// A desktop with one real monitor and a driver that, like the real one, makes its monitor
// appear (or resizes it) when asked to plug, at the position `virtual_x`.
class Idd : public ::testing::Test {
 protected:
  Idd() {
    display_.add(R"(\\.\DISPLAY1)", "NVIDIA", "DELL U2720Q", true, 0, 0, 2560, 1440, 60);
    driver_.state->on_request = [this](const Bytes& request) {
      if (request.size() == 16 && driver_shows_monitor_) show_virtual(request);
    };
  }

  void show_virtual(const Bytes& request) {
    auto word = [&](std::size_t i) {
      return std::uint32_t(request[i]) | std::uint32_t(request[i + 1]) << 8 |
             std::uint32_t(request[i + 2]) << 16 | std::uint32_t(request[i + 3]) << 24;
    };
    if (auto* d = display_.find(kVirtual)) {
      d->mode->pels_width = word(4);
      d->mode->pels_height = word(8);
    } else {
      display_.add(kVirtual, "VantaGlide Indirect Display", "VantaGlide Virtual Display", false,
                   virtual_x_, 0, word(4), word(8), word(12));
    }
  }

  Result<void> plug(Mode mode) {
    return display::plug(connection_, mode, {display_, driver_, clock_});
  }

  testing::FakeDisplayApi display_;
  testing::FakeDriverApi driver_;
  testing::FakeClock clock_;
  IddConnection connection_;
  bool driver_shows_monitor_ = true;
  std::int32_t virtual_x_ = 2560;
};

TEST_F(Idd, PlugSendsTheModeOverOnePipeAndWaitsForTheMonitor) {
  testing::LogCapture log;
  ASSERT_TRUE(plug({320, 320, 24}));     // the driver's lower limits
  ASSERT_TRUE(plug({4095, 4095, 120}));  // and its upper ones

  EXPECT_EQ(driver_.state->requests,
            (std::vector<Bytes>{words({0x800, 320, 320, 24}), words({0x800, 4095, 4095, 120})}));
  EXPECT_EQ(driver_.state->opens, 1);
  EXPECT_EQ(driver_.state->closes, 0);
  EXPECT_EQ(connection_.plugged, (Mode{4095, 4095, 120}));
  EXPECT_TRUE(clock_.sleeps.empty());  // the monitor was there at the first look
  EXPECT_EQ(display_.extend_calls, 0);
  EXPECT_NE(log.text().find(
                R"( INFO vantaglide_host::idd::win: virtual display ready: \\.\DISPLAY7 320x320)"),
            std::string::npos)
      << log.text();
}

TEST_F(Idd, ModesOutsideTheDriversLimitsAreRefusedWithoutTouchingThePipe) {
  for (Mode mode : {Mode{4096, 1080, 60}, Mode{1920, 4096, 60}, Mode{319, 240, 30},
                    Mode{320, 319, 30}, Mode{1920, 1080, 20}, Mode{1920, 1080, 121}}) {
    auto r = plug(mode);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("the display driver cannot present {}x{}@{} "
                                     "(320..4095 pixels, 24..120 Hz)",
                                     mode.width, mode.height, mode.refresh_hz));
  }
  EXPECT_EQ(driver_.presence_checks, 0);
  EXPECT_EQ(driver_.state->opens, 0);
  EXPECT_FALSE(connection_.plugged);
}

TEST_F(Idd, ConnectingFails) {
  driver_.present = false;
  EXPECT_EQ(plug({1280, 720, 30}).error(), "the VantaGlide display driver is not installed");
  driver_.present = true;
  driver_.open_error = "All pipe instances are busy.";
  EXPECT_EQ(plug({1280, 720, 30}).error(),
            "could not connect to the display driver: All pipe instances are busy.");
  EXPECT_FALSE(connection_.pipe);
  EXPECT_FALSE(connection_.plugged);
}

TEST_F(Idd, DriverReplies) {
  Bytes long_reply(64, 0xee);
  std::copy_n(words({1}).begin(), 4, long_reply.begin());
  struct Case {
    std::string_view label;
    testing::FakeDriverState::Reply reply;
    std::string error;  // empty: success
    std::size_t data_size = 0;
  };
  const Case cases[] = {
      {"3 bytes", Bytes{0, 0, 0}, "display driver sent a short reply"},
      {"pipe closed by the driver", Bytes{}, "display driver sent a short reply"},
      {"refused", words({0x8000002a}), "display driver refused the request (status 0x8000002a)"},
      {"refused, all bits", words({0xffffffff}),
       "display driver refused the request (status 0xffffffff)"},
      {"status 1 is success", words({1}), ""},
      {"64 bytes", long_reply, "", 60},
      {"read error", std::string("The pipe has been ended."),
       "display driver reply failed: The pipe has been ended."},
  };
  for (const auto& c : cases) {
    auto state = std::make_shared<testing::FakeDriverState>();
    state->replies.push_back(c.reply);
    testing::FakeDriverPipe pipe(state);
    auto reply = driver_call(pipe, kUnplugRequest, {});
    EXPECT_EQ(state->requests, (std::vector<Bytes>{{0x01, 0x08, 0, 0}})) << c.label;
    if (c.error.empty()) {
      ASSERT_TRUE(reply) << c.label << ": " << reply.error();
      EXPECT_EQ(reply->size(), c.data_size) << c.label;
    } else {
      ASSERT_FALSE(reply) << c.label;
      EXPECT_EQ(reply.error(), c.error) << c.label;
    }
  }

  auto state = std::make_shared<testing::FakeDriverState>();
  state->write_error = "The pipe is being closed.";
  testing::FakeDriverPipe pipe(state);
  EXPECT_EQ(driver_call(pipe, kPlugRequest, words({1280, 720, 60})).error(),
            "display driver request failed: The pipe is being closed.");
}

TEST_F(Idd, AFailedPlugClosesThePipeAndTheNextOneReconnects) {
  ASSERT_TRUE(plug({1280, 720, 30}));
  driver_.state->replies.push_back(Bytes{0, 0, 0});
  EXPECT_EQ(plug({1920, 1080, 60}).error(), "display driver sent a short reply");
  EXPECT_FALSE(connection_.pipe);
  EXPECT_EQ(driver_.state->closes, 1);
  EXPECT_EQ(connection_.plugged, (Mode{1280, 720, 30}));  // the last mode the driver accepted

  ASSERT_TRUE(plug({1920, 1080, 60}));
  EXPECT_EQ(driver_.state->opens, 2);
  EXPECT_EQ(connection_.plugged, (Mode{1920, 1080, 60}));
}

TEST_F(Idd, WaitsForTheRequestedSizeButNotTheRate) {
  // An older virtual monitor at another size is there already; the driver resizes it late and
  // keeps its own refresh rate.
  display_.add(kVirtual, "VantaGlide Indirect Display", "VantaGlide Virtual Display", false, 2560,
               0, 1920, 1080, 60);
  driver_shows_monitor_ = false;
  clock_.on_sleep = [this] {
    if (clock_.sleeps.size() == 3) display_.find(kVirtual)->mode->pels_width = 1280;
    if (clock_.sleeps.size() == 3) display_.find(kVirtual)->mode->pels_height = 720;
  };
  ASSERT_TRUE(plug({1280, 720, 30}));
  EXPECT_EQ(clock_.sleeps, (std::vector<std::chrono::milliseconds>(3, 100ms)));
  EXPECT_EQ(display_.enumerations, 4);
}

TEST_F(Idd, GivesUpAfterTenSeconds) {
  driver_shows_monitor_ = false;
  EXPECT_EQ(plug({1280, 720, 30}).error(), "the VantaGlide display did not appear in time");
  EXPECT_GT(clock_.elapsed(), 10s);
  EXPECT_LE(clock_.elapsed(), 10s + 100ms);
  for (auto sleep : clock_.sleeps) EXPECT_EQ(sleep, 100ms);
  EXPECT_EQ(display_.enumerations, static_cast<int>(clock_.sleeps.size()) + 1);
  EXPECT_EQ(connection_.plugged, (Mode{1280, 720, 30}));  // the driver did accept it
  EXPECT_TRUE(connection_.pipe);
}

TEST_F(Idd, AMirroredVirtualMonitorIsExtendedOnce) {
  testing::LogCapture log;
  virtual_x_ = 0;  // Windows shows it at the primary monitor's place: duplicating
  display_.extend_result = 87;
  ASSERT_TRUE(plug({1280, 720, 30}));
  EXPECT_EQ(display_.extend_calls, 1);
  EXPECT_TRUE(clock_.sleeps.empty());  // no further wait after the topology change
  const auto text = log.text();
  const auto asked =
      text.find("virtual display was duplicating; asked Windows to extend (result 87)");
  ASSERT_NE(asked, std::string::npos) << text;
  EXPECT_NE(text.find("virtual display ready: ", asked), std::string::npos) << text;
}

TEST_F(Idd, AVirtualMonitorThatIsPrimaryIsLeftAlone) {
  // The virtual monitor is the primary one; a real monitor at the same place does not matter.
  display_.devices[0].device.state_flags = kDeviceAttachedToDesktop;
  display_.add(kVirtual, "VantaGlide Indirect Display", "VantaGlide Virtual Display", true, 0, 0,
               1280, 720, 60);
  ASSERT_TRUE(plug({1280, 720, 30}));
  EXPECT_EQ(display_.extend_calls, 0);
}

TEST_F(Idd, Unplug) {
  connection_.plugged = Mode{1280, 720, 30};
  EXPECT_TRUE(unplug(connection_));  // never connected: nothing to tell the driver
  EXPECT_FALSE(connection_.plugged);
  EXPECT_EQ(driver_.state->opens, 0);

  ASSERT_TRUE(plug({1280, 720, 30}));
  ASSERT_TRUE(unplug(connection_));
  EXPECT_EQ(driver_.state->requests.back(), (Bytes{0x01, 0x08, 0, 0}));
  EXPECT_FALSE(connection_.plugged);

  driver_.state->replies.push_back(words({0x80000001}));
  EXPECT_EQ(unplug(connection_).error(), "display driver refused the request (status 0x80000001)");
  EXPECT_TRUE(connection_.pipe);  // kept: only a failed plug closes it
  EXPECT_EQ(driver_.state->closes, 0);
}

// A crash or a kill while a car streamed in extend mode leaves the driver's monitor plugged.
TEST_F(Idd, AtStartAMonitorLeftByAnEarlierRunIsUnplugged) {
  const DisplayPlatform platform{display_, driver_, clock_};
  {
    testing::LogCapture log;
    display_.add(kVirtual, "VantaGlide Indirect Display", "VantaGlide Virtual Display", false, 2560,
                 0, 1280, 720, 60);
    ASSERT_TRUE(unplug_left_over(connection_, platform));
    EXPECT_EQ(driver_.state->requests, (std::vector<Bytes>{{0x01, 0x08, 0, 0}}));
    EXPECT_TRUE(
        log.has(fmt::format("unplugging the virtual display left by an earlier run: {}", kVirtual)))
        << log.text();
  }
  // The pipe stays for the first car's plug.
  ASSERT_TRUE(plug({1280, 720, 30}));
  EXPECT_EQ(driver_.state->opens, 1);
  EXPECT_EQ(driver_.state->closes, 0);
}

TEST_F(Idd, AtStartTheUnplugGoesOutWhenWindowsListsNoVirtualMonitor) {
  const DisplayPlatform platform{display_, driver_, clock_};
  ASSERT_TRUE(unplug_left_over(connection_, platform));
  EXPECT_EQ(driver_.state->requests, (std::vector<Bytes>{{0x01, 0x08, 0, 0}}));

  // A driver that has nothing to unplug may refuse: not worth a warning, but the pipe is new
  // for the first plug.
  IddConnection fresh;
  driver_.state->replies.push_back(words({0x80000001}));
  ASSERT_TRUE(unplug_left_over(fresh, platform));
  EXPECT_FALSE(fresh.pipe);
}

TEST_F(Idd, AtStartFailuresToUnplugALeftMonitor) {
  const DisplayPlatform platform{display_, driver_, clock_};
  display_.add(kVirtual, "VantaGlide Indirect Display", "VantaGlide Virtual Display", false, 2560,
               0, 1280, 720, 60);

  driver_.present = false;
  EXPECT_TRUE(unplug_left_over(connection_, platform));  // no driver, nothing to ask
  EXPECT_EQ(driver_.state->opens, 0);

  driver_.present = true;
  driver_.open_error = "All pipe instances are busy.";
  EXPECT_EQ(unplug_left_over(connection_, platform).error(),
            "could not connect to the display driver: All pipe instances are busy.");

  driver_.open_error.reset();
  driver_.state->replies.push_back(words({0x80000001}));
  EXPECT_EQ(unplug_left_over(connection_, platform).error(),
            "display driver refused the request (status 0x80000001)");
  EXPECT_FALSE(connection_.pipe);
  EXPECT_EQ(driver_.state->closes, 1);
}

}  // namespace
}  // namespace vantaglide::display
