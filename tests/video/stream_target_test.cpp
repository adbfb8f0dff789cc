#include "video/stream_target.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace vantaglide::video {
namespace {

using display::ConfiguredDisplay;

display::Monitor monitor(std::uint32_t index, std::string name, std::string friendly, bool primary,
                         std::int32_t x, std::uint32_t width, std::uint32_t height) {
  display::Monitor m;
  m.device_name = std::move(name);
  m.friendly_name = std::move(friendly);
  m.index = index;
  m.x = x;
  m.width = width;
  m.height = height;
  m.refresh_hz = 60;
  m.primary = primary;
  return m;
}

const std::vector<display::Monitor> kDesk = {
    monitor(1, R"(\\.\DISPLAY1)", "DELL U2720Q", true, 0, 3840, 2160),
    monitor(2, R"(\\.\DISPLAY7)", "VantaGlide", false, 3840, 1280, 800),
};

TEST(StreamTarget, ResolvesTheChosenMonitorAndTheSizeItIsEncodedAt) {
  struct Case {
    display::MonitorChoice choice;
    ConfiguredDisplay configured;
    display::Mode viewport;
    std::string device;
    PictureSize encoded;
  };
  const Case cases[] = {
      // The primary's 4K picture fitted into the car's screen, its shape kept.
      {display::MonitorConfigured{},
       ConfiguredDisplay::Primary,
       {1280, 720, 30},
       "DISPLAY1",
       {1280, 720}},
      {display::MonitorConfigured{},
       ConfiguredDisplay::Primary,
       {1280, 800, 30},
       "DISPLAY1",
       {1280, 720}},
      // The virtual monitor is the car's size already: never enlarged, never shrunk.
      {display::MonitorConfigured{},
       ConfiguredDisplay::VirtualDisplay,
       {1280, 800, 60},
       "DISPLAY7",
       {1280, 800}},
      {display::MonitorIndex{2},
       ConfiguredDisplay::Primary,
       {1920, 1080, 30},
       "DISPLAY7",
       {1280, 800}},
  };
  for (const auto& c : cases) {
    auto target = resolve_stream_target(kDesk, c.choice, c.configured, c.viewport);
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->monitor.device_name, std::string(R"(\\.\)") + c.device);
    EXPECT_EQ(target->encoded, c.encoded) << c.device;
    EXPECT_EQ(target->viewport, c.viewport);
    EXPECT_EQ(target->display, c.configured);
  }
  auto none = resolve_stream_target(kDesk, display::MonitorIndex{3}, ConfiguredDisplay::Primary,
                                    {1280, 720, 30});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no monitor with index 3");
}

// The capture follows its device name, so the target does too: not the index, which another
// monitor may take once the layout changes.
TEST(StreamTarget, RefreshFindsTheSameMonitorWhereverItWent) {
  const auto opened = *resolve_stream_target(kDesk, display::MonitorIndex{2},
                                             ConfiguredDisplay::VirtualDisplay, {1920, 1080, 30});
  const std::vector<display::Monitor> moved = {
      monitor(1, R"(\\.\DISPLAY7)", "VantaGlide", false, -1920, 1920, 1200),
      monitor(2, R"(\\.\DISPLAY1)", "DELL U2720Q", true, 0, 3840, 2160),
  };
  auto refreshed = refresh_stream_target(moved, opened);
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->monitor, moved[0]);
  EXPECT_EQ(refreshed->encoded, (PictureSize{1728, 1080}));  // 1920x1200 into 1920x1080
  EXPECT_EQ(refreshed->viewport, opened.viewport);
  EXPECT_EQ(refreshed->display, ConfiguredDisplay::VirtualDisplay);

  EXPECT_EQ(refresh_stream_target(std::span(kDesk).first(1), opened), std::nullopt);
}

TEST(SharedStreamTarget, IsAbsentUntilOpenedAndWhileItsMonitorIsAway) {
  testing::LogCapture log;
  SharedStreamTarget shared;
  EXPECT_FALSE(shared.refresh(kDesk));  // nothing opened yet: nothing to follow
  EXPECT_EQ(shared.current(), std::nullopt);

  const auto opened = *resolve_stream_target(kDesk, display::MonitorIndex{2},
                                             ConfiguredDisplay::VirtualDisplay, {1280, 800, 60});
  shared.set(opened);
  EXPECT_EQ(shared.current(), opened);
  EXPECT_FALSE(shared.refresh(kDesk));  // the same layout changes nothing

  const auto unplugged = std::span(kDesk).first(1);
  EXPECT_TRUE(shared.refresh(unplugged));
  EXPECT_EQ(shared.current(), std::nullopt);
  EXPECT_FALSE(shared.refresh(unplugged));  // said once
  EXPECT_TRUE(shared.refresh(kDesk));
  EXPECT_EQ(shared.current(), opened);
  EXPECT_TRUE(log.has(R"(WARN vantaglide_host::windows_media: \\.\DISPLAY7 left the desktop)"));
  EXPECT_TRUE(log.has(R"(INFO vantaglide_host::windows_media: stream follows \\.\DISPLAY7 at )"
                      "(3840,0) 1280x800, encoded 1280x800\n"));
}

}  // namespace
}  // namespace vantaglide::video
