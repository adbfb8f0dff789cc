// Desktop duplication and the Media Foundation encoder against the real Windows calls. Under
// Wine neither works (DuplicateOutput is not implemented, and there is no hardware H.264
// encoder), so these check that the real calls fail the way the capture and the encoder choice
// expect, and that nothing crashes on the way.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <string>

#include "support/log_capture.h"
#include "video/capture_source.h"
#include "video/encode_thread.h"
#include "video/hardware_encoder.h"

namespace vantaglide::video {
namespace {

// The GDI name of the first display device attached to the desktop.
std::string first_display_name() {
  DISPLAY_DEVICEW device{};
  device.cb = sizeof device;
  for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i) {
    if (device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) {
      std::string name;
      for (const wchar_t* c = device.DeviceName; *c != 0; ++c) name += static_cast<char>(*c);
      return name;
    }
  }
  return "\\\\.\\DISPLAY1";
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(CaptureWin32, RefusedDuplicationIsRetriedNotFatal) {
  testing::LogCapture logs;
  display::Monitor monitor;
  monitor.device_name = first_display_name();
  auto source = open_capture_source(monitor, display::Mode{1280, 720, 30}, nullptr);
  ASSERT_TRUE(source.has_value()) << source.error().message();

  auto first = (*source)->next_frame();
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_FALSE(first->has_value());
  auto second = (*source)->next_frame();  // within 500 ms: no new attempt
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());

  const std::string text = logs.text();
  EXPECT_EQ(occurrences(text, " WARN vantaglide_host::capture_dxgi: capture unavailable: "), 1u)
      << text;
  EXPECT_EQ(occurrences(text, "; retrying"), 1u) << text;
  // The cause is a system message with its HRESULT (Wine: DuplicateOutput is not implemented).
  EXPECT_NE(text.find(" (0x"), std::string::npos) << text;
}

// Windows gives a process one duplication of an output: two cars on one monitor must read the
// same capture, so their polls make one attempt between them, not one each.
TEST(CaptureWin32, StreamsOfOneMonitorMakeOneDuplicationAttempt) {
  testing::LogCapture logs;
  display::Monitor monitor;
  monitor.device_name = first_display_name();
  auto first = open_capture_source(monitor, display::Mode{1280, 720, 30}, nullptr);
  auto second = open_capture_source(monitor, display::Mode{800, 480, 60}, nullptr);
  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_TRUE((*first)->next_frame().has_value());
  ASSERT_TRUE((*second)->next_frame().has_value());

  const std::string text = logs.text();
  EXPECT_EQ(occurrences(text, "sharing the capture of " + monitor.device_name), 1u) << text;
  EXPECT_EQ(occurrences(text, " WARN vantaglide_host::capture_dxgi: capture unavailable: "), 1u)
      << text;
}

TEST(CaptureWin32, OutputsAreFoundByNameIgnoringCase) {
  struct Case {
    std::string name;
    bool found;
  };
  std::string lower = first_display_name();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const Case cases[] = {{lower, true}, {"\\\\.\\DISPLAY99", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs;
    display::Monitor monitor;
    monitor.device_name = c.name;
    auto source = open_capture_source(monitor, display::Mode{1280, 720, 30}, nullptr);
    ASSERT_TRUE(source.has_value());
    ASSERT_TRUE((*source)->next_frame().has_value());
    EXPECT_EQ(logs.has("DXGI has no output named " + c.name + "; retrying"), !c.found)
        << logs.text();
  }
}

TEST(CaptureWin32, NoHardwareEncoderIsFound) {
  const auto apartment = enter_encode_thread();  // as on the encode thread
  auto encoder = create_hardware_encoder({.frame_rate = 30,
                                          .bitrate_bps = 4'000'000,
                                          .keyframe_interval_s = 10,
                                          .width = 640,
                                          .height = 480});
  ASSERT_FALSE(encoder.has_value());
  EXPECT_EQ(encoder.error().message(), "no hardware H.264 encoder found");
}

}  // namespace
}  // namespace vantaglide::video
