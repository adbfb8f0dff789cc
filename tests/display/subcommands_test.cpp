#include "display/subcommands.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fakes/fake_display_api.h"

namespace vantaglide::display {
namespace {

using testing::FakeDisplayApi;

TEST(RunList, OneLinePerMonitor) {
  FakeDisplayApi api;
  api.add(R"(\\.\DISPLAY1)", "NVIDIA GeForce RTX 3070", "", true, 0, 0, 2560, 1440, 144);
  api.add(R"(\\.\DISPLAY2)", "Intel(R) UHD Graphics", "DELL U2720Q", false, -1920, -120, 1920, 1080,
          60);
  api.add(R"(\\.\DISPLAY3)", "VantaGlide Indirect Display", "VantaGlide", false, 2560, 0, 1280, 720,
          30);
  std::ostringstream out;
  ASSERT_TRUE(run_list(api, out));
  EXPECT_EQ(
      out.str(),
      "1: \\\\.\\DISPLAY1  \"\"  [NVIDIA GeForce RTX 3070]  2560x1440@144Hz at (0,0)  primary\n"
      "2: \\\\.\\DISPLAY2  \"DELL U2720Q\"  [Intel(R) UHD Graphics]  1920x1080@60Hz at "
      "(-1920,-120)\n"
      "3: \\\\.\\DISPLAY3  \"VantaGlide\"  [VantaGlide Indirect Display]  1280x720@30Hz at "
      "(2560,0)  virtual?\n");
}

TEST(RunList, NoMonitorsIsAnError) {
  FakeDisplayApi api;
  std::ostringstream out;
  EXPECT_EQ(run_list(api, out).error(), "no monitors found");
  EXPECT_EQ(out.str(), "");
}

class RunSetMode : public ::testing::Test {
 protected:
  RunSetMode() {
    api_.add(R"(\\.\DISPLAY1)", "NVIDIA", "", true, 0, 0, 2560, 1440, 144);
    api_.add(R"(\\.\DISPLAY2)", "Intel", "", false, 2560, 0, 1920, 1080, 60);
  }
  Result<void> run(std::vector<std::string> args, MonitorChoice choice) {
    out_.str("");
    api_.changes.clear();
    return run_set_mode(args, choice, api_, out_);
  }
  FakeDisplayApi api_;
  std::ostringstream out_;
};

TEST_F(RunSetMode, TheModeIsTheLastArgumentThatParses) {
  struct Case {
    std::vector<std::string> args;
    MonitorChoice choice;
    std::string out;
  };
  const Case cases[] = {
      {{"--monitor", "2", "1280x720"}, MonitorIndex{2}, "\\\\.\\DISPLAY2 set to 1280x720\n"},
      {{"1280x720", "--monitor", "2"}, MonitorIndex{2}, "\\\\.\\DISPLAY2 set to 1280x720\n"},
      {{"--monitor=intel", "800x600", "1024X768@75Hz", "junk"},
       MonitorName{"intel"},
       "\\\\.\\DISPLAY2 set to 1024x768@75\n"},
      {{"1280x720@60"}, MonitorConfigured{}, "\\\\.\\DISPLAY1 set to 1280x720@60\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(run(c.args, c.choice)) << c.out;
    EXPECT_EQ(out_.str(), c.out);
    EXPECT_EQ(api_.changes.size(), 2u) << c.out;
  }
}

TEST_F(RunSetMode, Failures) {
  struct Case {
    std::vector<std::string> args;
    MonitorChoice choice;
    std::string error;
  };
  const Case cases[] = {
      {{}, MonitorConfigured{}, "set-mode needs a mode such as 1920x1200@60"},
      {{"--monitor", "2"}, MonitorIndex{2}, "set-mode needs a mode such as 1920x1200@60"},
      {{"0x720"}, MonitorConfigured{}, "set-mode needs a mode such as 1920x1200@60"},
      {{"--monitor", "3", "1280x720"}, MonitorIndex{3}, "no monitor with index 3"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args, c.choice);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(out_.str(), "");
    EXPECT_TRUE(api_.changes.empty());
  }
  api_.test_result = -2;
  EXPECT_EQ(run({"1280x720"}, MonitorConfigured{}).error(),
            R"(\\.\DISPLAY1 does not support 1280x720 (test returned -2))");
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace vantaglide::display
