#include "display/mode_setting.h"

#include <gtest/gtest.h>

#include "fakes/fake_display_api.h"
#include "support/log_capture.h"

namespace vantaglide::display {
namespace {

using testing::FakeDisplayApi;

TEST(ParseModeSpec, AcceptedForms) {
  struct Case {
    std::string_view text;
    ModeSpec spec;
  };
  const Case cases[] = {
      {"1920x1200", {1920, 1200, std::nullopt}},
      {" 1920X1200@60HZ\t", {1920, 1200, 60}},
      {"1280x720@60hzhz", {1280, 720, 60}},
      {"1280x720@0", {1280, 720, 0}},
      {"+1280x+720@+75", {1280, 720, 75}},
      {"4294967295x1@4294967295", {4294967295u, 1, 4294967295u}},
  };
  for (const auto& c : cases) {
    auto spec = parse_mode_spec(c.text);
    ASSERT_TRUE(spec) << c.text << ": " << spec.error();
    EXPECT_EQ(*spec, c.spec) << c.text;
  }
}

TEST(ParseModeSpec, Errors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"1280x720@", "cannot parse integer from empty string"},
      {"1280x720@hz", "cannot parse integer from empty string"},
      {"x720", "cannot parse integer from empty string"},
      {"1280x", "cannot parse integer from empty string"},
      {"1280x720@6o", "invalid digit found in string"},
      {"1280x720@+", "invalid digit found in string"},
      {"-1280x720", "invalid digit found in string"},
      {"1920x1080x2", "invalid digit found in string"},
      {"1280 x 720", "invalid digit found in string"},
      {"4294967296x720", "number too large to fit in target type"},
      {"99999999999zx720", "number too large to fit in target type"},  // digits read in order
      {"1280@abc", "invalid digit found in string"},  // the rate is read before the resolution
      {" 1280*720 ", "mode '1280*720' must look like 1920x1200 or 1920x1200@60"},
      {"", "mode '' must look like 1920x1200 or 1920x1200@60"},
      {"1280@60", "mode '1280@60' must look like 1920x1200 or 1920x1200@60"},
      {"0X720", "mode '0x720' has a zero dimension"},
      {"1280x0@60Hz", "mode '1280x0@60hz' has a zero dimension"},
  };
  for (const auto& c : cases) {
    auto spec = parse_mode_spec(c.text);
    ASSERT_FALSE(spec) << c.text;
    EXPECT_EQ(spec.error(), c.error) << c.text;
  }
}

TEST(ModeSpecText, WithAndWithoutRate) {
  EXPECT_EQ(to_string(ModeSpec{1920, 1200, std::nullopt}), "1920x1200");
  EXPECT_EQ(to_string(ModeSpec{1920, 1200, 0}), "1920x1200@0");
}

class SetMonitorMode : public ::testing::Test {
 protected:
  SetMonitorMode() {
    api_.add(kDevice, "NVIDIA", "DELL", true, 0, 0, 2560, 1440, 144);
    api_.devices[0].mode->native = {1, 2, 3};
  }
  static constexpr const char* kDevice = R"(\\.\DISPLAY1)";
  FakeDisplayApi api_;
};

TEST_F(SetMonitorMode, TestsThenAppliesOnlyTheFieldsGiven) {
  struct Case {
    ModeSpec spec;
    std::uint32_t fields;
    std::uint32_t hz_after;
  };
  const Case cases[] = {
      {{1280, 720, 75}, 0x580000, 75},
      {{1920, 1080, std::nullopt}, 0x180000, 75},  // Windows keeps or picks the rate
  };
  for (const auto& c : cases) {
    api_.changes.clear();
    ASSERT_TRUE(set_monitor_mode(api_, kDevice, c.spec)) << to_string(c.spec);
    ASSERT_EQ(api_.changes.size(), 2u);
    EXPECT_EQ(api_.changes[0].flags, kChangeTest);
    EXPECT_EQ(api_.changes[1].flags, kChangeUpdateRegistry);
    for (const auto& change : api_.changes) {
      EXPECT_EQ(change.device_name, kDevice);
      EXPECT_EQ(change.mode.fields, c.fields);
      EXPECT_EQ(change.mode.pels_width, c.spec.width);
      EXPECT_EQ(change.mode.pels_height, c.spec.height);
      EXPECT_EQ(change.mode.native, (std::vector<std::uint8_t>{1, 2, 3}));  // what was read
    }
    EXPECT_EQ(api_.devices[0].mode->pels_width, c.spec.width);
    EXPECT_EQ(api_.devices[0].mode->display_frequency, c.hz_after);
  }
}

TEST_F(SetMonitorMode, Failures) {
  struct Case {
    std::string_view label;
    std::string device;
    std::int32_t test_result, apply_result;
    std::optional<std::string> refuse;
    std::string error;
    std::size_t calls;
  };
  const Case cases[] = {
      {"unknown device",
       R"(\\.\DISPLAY9)",
       0,
       0,
       {},
       R"(could not read current settings of \\.\DISPLAY9)",
       0},
      {"test refused",
       kDevice,
       -2,
       0,
       {},
       R"(\\.\DISPLAY1 does not support 1280x720@75 (test returned -2))",
       1},
      {"restart needed",
       kDevice,
       0,
       1,
       {},
       R"(failed to set 1280x720@75 on \\.\DISPLAY1 (code 1))",
       2},
      {"apply failed",
       kDevice,
       0,
       -1,
       {},
       R"(failed to set 1280x720@75 on \\.\DISPLAY1 (code -1))",
       2},
      {"platform cannot", kDevice, 0, 0, "changing display modes needs Windows",
       "changing display modes needs Windows", 1},
  };
  for (const auto& c : cases) {
    api_.changes.clear();
    api_.test_result = c.test_result;
    api_.apply_result = c.apply_result;
    api_.refuse_changes = c.refuse;
    auto set = set_monitor_mode(api_, c.device, {1280, 720, 75});
    ASSERT_FALSE(set) << c.label;
    EXPECT_EQ(set.error(), c.error) << c.label;
    EXPECT_EQ(api_.changes.size(), c.calls) << c.label;
    EXPECT_EQ(api_.devices[0].mode->pels_width, 2560u) << c.label;  // display untouched
  }
}

TEST_F(SetMonitorMode, ViewportModeChangesOnlyWhatDiffers) {
  testing::LogCapture log;
  ASSERT_TRUE(apply_viewport_mode(api_, MonitorConfigured{}, {2560, 1440, 144}));
  EXPECT_TRUE(api_.changes.empty());
  EXPECT_EQ(log.text(), "");

  ASSERT_TRUE(apply_viewport_mode(api_, MonitorConfigured{}, {2560, 1440, 60}));
  ASSERT_EQ(api_.changes.size(), 2u);
  EXPECT_EQ(api_.changes[1].mode.fields, 0x580000u);
  EXPECT_NE(
      log.text().find(
          R"( INFO vantaglide_host::windows_media: monitor \\.\DISPLAY1 switched to 2560x1440@60)"),
      std::string::npos)
      << log.text();

  EXPECT_EQ(apply_viewport_mode(api_, MonitorIndex{4}, {1280, 720, 30}).error(),
            "no monitor with index 4");
  api_.test_result = -2;
  EXPECT_EQ(apply_viewport_mode(api_, MonitorConfigured{}, {1280, 720, 30}).error(),
            R"(\\.\DISPLAY1 does not support 1280x720@30 (test returned -2))");
}

}  // namespace
}  // namespace vantaglide::display
