#include "input/injector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "display/monitors.h"
#include "fakes/fake_touch_api.h"
#include "support/log_capture.h"
#include "util/log.h"

namespace vantaglide::input {
namespace {

using testing::FakeTouchApi;
using Calls = std::vector<FakeTouchApi::Call>;
using Frame = std::vector<TouchContact>;

constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
constexpr auto kMin = std::numeric_limits<std::int32_t>::min();

struct PixelCase {
  float fraction;
  std::int32_t origin;
  std::uint32_t extent;
  std::int32_t pixel;
};

TEST(FractionToPixel, MapsOntoTheMonitorRoundingHalvesAwayFromZero) {
  const PixelCase cases[] = {
      {0.0f, 1920, 1920, 1920},       // left edge of a monitor right of the primary
      {1.0f, 1920, 1920, 3839},       // its right edge is the last column
      {0.5f, 1920, 1920, 2880},       // 0.5 x 1919 = 959.5 -> 960
      {0.5f, 0, 1080, 540},           // 539.5 -> 540
      {0.25f, -1920, 1920, -1440},    // a monitor left of the primary
      {-0.5f, 0, 4, -2},              // -1.5 -> -2: away from zero
      {0.181605f, 0, 1920, 349},      // single precision: 348.5 (in double 348.49998...)
      {0.7f, 100, 1, 100},            // a one-pixel monitor has one column
      {0.7f, 100, 0, 100},            // an empty monitor does not underflow to 4294967295
      {std::nanf(""), 50, 1920, 50},  // NaN contributes nothing
      {1.0f, kMax - 10, 1920, kMax},  // saturates instead of wrapping
      {-std::numeric_limits<float>::infinity(), 0, 1920, kMin},
  };

  for (const auto& c : cases) {
    EXPECT_EQ(fraction_to_pixel(c.fraction, c.origin, c.extent), c.pixel)
        << c.fraction << " of " << c.extent << " from " << c.origin;
  }
}

TEST(WheelMouseData, TruncatesTowardZeroAndSaturates) {
  const std::pair<float, std::int32_t> cases[] = {
      {120.0f, 120},      {-120.7f, -120}, {0.9f, 0},     {-0.9f, 0},
      {std::nanf(""), 0}, {3e9f, kMax},    {-3e9f, kMin},
  };
  for (const auto& [delta, data] : cases) EXPECT_EQ(wheel_mouse_data(delta), data) << delta;
}

class InjectorTest : public ::testing::Test {
 protected:
  // Each event lands on the area of the stream it came from; here one monitor right of the
  // primary unless a test says otherwise.
  void inject(std::initializer_list<InputEvent> events) {
    for (const auto& e : events) injector_.inject_event(e, area_);
  }

  std::optional<TouchArea> area_ = TouchArea{1920, 0, 1920, 1080};
  FakeTouchApi api_;
  InputInjector injector_{api_};
};

TEST_F(InjectorTest, ContactGoesDownUpdatesAndLiftsOnce) {
  inject({Down{3, 0.5f, 0.5f}, Move{3, 1.0f, 1.0f}, Up{3}, Move{3, 0.0f, 0.0f}, Up{3}});
  EXPECT_EQ(api_.calls, (Calls{
                            FakeTouchApi::Initialise{10},
                            FakeTouchApi::Inject{{{3, 2880, 540, kContactDown}}},
                            FakeTouchApi::Inject{{{3, 3839, 1079, kContactUpdate}}},
                            FakeTouchApi::Inject{{{3, 3839, 1079, kContactUp}}},
                        }));
}

TEST_F(InjectorTest, EveryFrameCarriesAllContactsInIdOrder) {
  inject({Down{1, 0.0f, 0.0f}, Down{0, 1.0f, 0.0f}, Move{1, 0.0f, 1.0f}, Up{0}, Up{1}});
  EXPECT_EQ(api_.frames(), (std::vector<Frame>{
                               {{1, 1920, 0, kContactDown}},
                               {{0, 3839, 0, kContactDown}, {1, 1920, 0, kContactUpdate}},
                               {{0, 3839, 0, kContactUpdate}, {1, 1920, 1079, kContactUpdate}},
                               {{0, 3839, 0, kContactUp}, {1, 1920, 1079, kContactUpdate}},
                               {{1, 1920, 1079, kContactUp}},
                           }));
}

// A finger held still: the same contacts go again as updates, so Windows does not cancel them.
TEST_F(InjectorTest, HoldingInjectsTheContactsThatAreDownAgainAsUpdates) {
  injector_.hold_contacts();  // before any touch: nothing, not even initialisation
  EXPECT_TRUE(api_.calls.empty());
  inject({Down{0, 0.0f, 0.0f}, Down{1, 1.0f, 1.0f}});
  injector_.hold_contacts();
  EXPECT_EQ(api_.frames().back(),
            (Frame{{0, 1920, 0, kContactUpdate}, {1, 3839, 1079, kContactUpdate}}));
  inject({Up{0}, Up{1}});
  const auto frames = api_.frames().size();
  injector_.hold_contacts();
  EXPECT_EQ(api_.frames().size(), frames);
}

TEST_F(InjectorTest, SecondDownForAContactStartsItAgainAtTheNewPlace) {
  inject({Down{2, 0.0f, 0.0f}, Down{2, 1.0f, 1.0f}});
  EXPECT_EQ(api_.frames().back(), (Frame{{2, 3839, 1079, kContactDown}}));
}

// Two cars streaming two monitors: each one's fractions land on its own monitor, and a move
// carries its contact to wherever its event's area says.
TEST_F(InjectorTest, EachEventLandsOnTheAreaItCameWith) {
  inject({Down{0, 0.5f, 0.5f}});
  area_ = TouchArea{-1280, 100, 1280, 720};
  inject({Down{1, 1.0f, 1.0f}, Move{0, 0.0f, 0.0f}});
  EXPECT_EQ(api_.frames(), (std::vector<Frame>{
                               {{0, 2880, 540, kContactDown}},
                               {{0, 2880, 540, kContactUpdate}, {1, -1, 819, kContactDown}},
                               {{0, -1280, 100, kContactUpdate}, {1, -1, 819, kContactUpdate}},
                           }));
}

TEST_F(InjectorTest, TouchWithoutAnAreaIsDropped) {
  area_ = std::nullopt;  // the stream shows nothing yet, or its monitor has gone
  inject({Down{0, 0.5f, 0.5f}, Move{0, 0.5f, 0.5f}, Scroll{0, 120}});
  // Nothing injected, and the dropped touches did not move the scroll position either.
  EXPECT_EQ(api_.calls, (Calls{FakeTouchApi::Initialise{10}, FakeTouchApi::SetCursor{0, 0},
                               FakeTouchApi::Wheel{{{-120, false}}}}));
}

// Windows cancels injected contacts when the display changes: the ones still down go again
// with a down, the frame after with updates.
TEST_F(InjectorTest, RestartedContactsGoAgainWithADown) {
  injector_.restart_contacts();  // nothing down: nothing to do
  EXPECT_TRUE(api_.calls.empty());
  inject({Down{0, 0.0f, 0.0f}, Down{1, 1.0f, 1.0f}});
  injector_.restart_contacts();
  injector_.hold_contacts();  // a finger held still through the change
  inject({Move{1, 0.5f, 0.5f}});
  injector_.restart_contacts();
  inject({Move{0, 1.0f, 0.0f}, Up{1}});
  const auto frames = api_.frames();
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[2], (Frame{{0, 1920, 0, kContactDown}, {1, 3839, 1079, kContactDown}}));
  EXPECT_EQ(frames[3], (Frame{{0, 1920, 0, kContactUpdate}, {1, 2880, 540, kContactUpdate}}));
  EXPECT_EQ(frames[4], (Frame{{0, 3839, 0, kContactDown}, {1, 2880, 540, kContactDown}}));
  EXPECT_EQ(frames[5], (Frame{{0, 3839, 0, kContactUpdate}, {1, 2880, 540, kContactUp}}));
}

TEST_F(InjectorTest, ScrollTurnsTheWheelAtTheLastTouch) {
  struct Case {
    Scroll scroll;
    std::vector<WheelInput> wheel;  // empty: the pointer only moves
  };
  const Case cases[] = {
      {{0, 120}, {{-120, false}}},
      {{-240, 0}, {{-240, true}}},
      {{30.9f, -60.5f}, {{60, false}, {30, true}}},  // vertical first, cut toward zero
      {{0, 0}, {}},
  };
  // A move of a contact that never went down injects nothing, yet is where the car touched.
  inject({Move{7, 0.5f, 1.0f}});
  ASSERT_TRUE(api_.frames().empty());
  for (const auto& c : cases) {
    api_.calls.clear();
    inject({c.scroll});
    Calls expected{FakeTouchApi::SetCursor{2880, 1079}};
    if (!c.wheel.empty()) expected.push_back(FakeTouchApi::Wheel{c.wheel});
    EXPECT_EQ(api_.calls, expected) << c.scroll.dx << "," << c.scroll.dy;
  }
}

TEST_F(InjectorTest, ScrollBeforeAnyTouchGoesToTheDesktopOrigin) {
  inject({Scroll{0, -120}});
  EXPECT_EQ(api_.calls,
            (Calls{FakeTouchApi::SetCursor{0, 0}, FakeTouchApi::Wheel{{{120, false}}}}));
}

TEST_F(InjectorTest, RefusedInitialisationWarnsAndRetriesOnEveryTouch) {
  testing::LogCapture log;
  api_.initialise_succeeds = false;
  inject({Down{0, 0.5f, 0.5f}, Move{0, 0.5f, 0.5f}, Up{0}});
  EXPECT_EQ(api_.calls, (Calls{FakeTouchApi::Initialise{10}, FakeTouchApi::Initialise{10}}));
  const std::string warning =
      "WARN vantaglide_host::input_windows: InitializeTouchInjection failed; touch input disabled";
  const auto text = log.text();
  const auto first = text.find(warning);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(warning, first + 1), std::string::npos) << text;

  api_.initialise_succeeds = true;
  inject({Down{0, 0.0f, 0.0f}, Down{1, 0.0f, 0.0f}});
  EXPECT_EQ(api_.frames().size(), 2u);
  EXPECT_EQ(std::count(api_.calls.begin(), api_.calls.end(),
                       FakeTouchApi::Call(FakeTouchApi::Initialise{10})),
            3);  // once it worked it stays initialised
}

TEST_F(InjectorTest, FailedInjectionStillAdvancesTheTable) {
  testing::LogCapture log("debug");
  api_.inject_error = "Access is denied.";
  inject({Down{4, 0.0f, 0.0f}, Move{4, 0.0f, 0.0f}, Up{4}, Move{4, 0.0f, 0.0f}});
  EXPECT_EQ(api_.frames(), (std::vector<Frame>{
                               {{4, 1920, 0, kContactDown}},
                               {{4, 1920, 0, kContactUpdate}},
                               {{4, 1920, 0, kContactUp}},
                           }));
  EXPECT_NE(log.text().find("DEBUG vantaglide_host::input_windows: InjectTouchInput failed: "
                            "Access is denied."),
            std::string::npos)
      << log.text();
}

// The lines a user and the browser test read to see what would have been injected.
TEST(SystemTouchApi, WritesWhatWouldBeInjectedAsDebugLines) {
  testing::LogCapture log("debug");
  const auto system = system_touch_api();
  auto& api = *system;
  ASSERT_TRUE(api.initialise(10));
  const TouchContact contacts[] = {{0, 960, 540, kContactDown}, {1, 10, 20, kContactUpdate}};
  ASSERT_TRUE(api.inject(contacts).has_value());
  api.set_cursor(-5, 7);
  const WheelInput wheel[] = {{-120, false}, {-240, true}};
  api.send_wheel(wheel);
  const auto text = log.text();
  for (const char* line : {
           "DEBUG vantaglide_host::input_windows: inject touch frame "
           "contacts=[0:0x10006@(960,540) 1:0x20006@(10,20)]\n",
           "DEBUG vantaglide_host::input_windows: set cursor position=(-5,7)\n",
           "DEBUG vantaglide_host::input_windows: send wheel inputs=[wheel:-120 hwheel:-240]\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
}

#ifndef _WIN32
// Here the desktop is the one test-pattern monitor the stream shows, so a touch in its middle
// lands on pixel (960,540) and says so in the log.
TEST(SystemTouchApi, TouchesLandOnTheStreamedTestPattern) {
  testing::LogCapture log("debug");
  const auto touch = system_touch_api();
  const auto display = display::system_display_api();
  const auto monitors = display::list_monitors(*display);
  const auto monitor = display::select_monitor(monitors, display::MonitorConfigured{},
                                               display::ConfiguredDisplay::Primary);
  ASSERT_TRUE(monitor) << monitor.error();
  const TouchArea area{monitor->x, monitor->y, monitor->width, monitor->height};
  InputInjector injector(*touch);
  injector.inject_event(Down{0, 0.5f, 0.5f}, area);
  injector.inject_event(Up{0}, area);
  EXPECT_NE(log.text().find("inject touch frame contacts=[0:0x10006@(960,540)]\n"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("inject touch frame contacts=[0:0x40000@(960,540)]\n"),
            std::string::npos)
      << log.text();
}
#endif

}  // namespace
}  // namespace vantaglide::input
