// The display calls against the system's own displays: under Wine, the X screen that Xvfb
// offers (1920x1080, with the extra modes ./run adds through XRandR).
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>

#include "display/mode_setting.h"
#include "display/monitors.h"
#include "display/subcommands.h"

namespace vantaglide::display {
namespace {

class SystemDisplays : public ::testing::Test {
 protected:
  const Monitor& primary() {
    monitors_ = list_monitors(*api_);
    for (const auto& m : monitors_) {
      if (m.primary) return m;
    }
    ADD_FAILURE() << "no primary monitor";
    static const Monitor none;
    return none;
  }

  std::unique_ptr<DisplayApi> api_ = system_display_api();
  std::vector<Monitor> monitors_;
};

TEST_F(SystemDisplays, ListsTheMonitorsInTheListLayout) {
  std::ostringstream out;
  ASSERT_TRUE(run_list(*api_, out).has_value());
  std::cout << out.str();  // what `vantaglide-host list` prints on this system

  // 1: \\.\DISPLAY1  "<friendly name>"  [<adapter>]  1920x1080@60Hz at (0,0)  primary
  const std::regex line(
      R"re(\d+: \\\\\.\\DISPLAY\d+  "[^"\n]*"  \[[^\]\n]+\]  \d+x\d+@\d+Hz at \(-?\d+,-?\d+\)(  primary)?(  virtual\?)?)re");
  std::istringstream lines(out.str());
  std::string text;
  int count = 0;
  while (std::getline(lines, text)) {
    ++count;
    EXPECT_TRUE(std::regex_match(text, line)) << text;
  }
  EXPECT_EQ(count, static_cast<int>(list_monitors(*api_).size()));

  const auto& main_monitor = primary();
  EXPECT_EQ(main_monitor.index, 1u);
  EXPECT_EQ(main_monitor.x, 0);
  EXPECT_EQ(main_monitor.y, 0);
  EXPECT_EQ(main_monitor.width, 1920u);
  EXPECT_EQ(main_monitor.height, 1080u);
}

// The friendly names come from the display configuration, keyed by the GDI name that device
// enumeration reports: both must agree for a monitor to get its name.
TEST_F(SystemDisplays, FriendlyNamesBelongToEnumeratedDevices) {
  const auto names = api_->friendly_names();
  ASSERT_FALSE(names.empty());
  const auto& main_monitor = primary();
  ASSERT_TRUE(names.contains(main_monitor.device_name)) << main_monitor.device_name;
  EXPECT_EQ(main_monitor.friendly_name, names.at(main_monitor.device_name));
}

// set-mode as a user runs it: to one of the X screen's other modes, then back.
TEST_F(SystemDisplays, SetModeChangesTheMonitorAndBack) {
  const Monitor before = primary();
  const std::string device = before.device_name;
  auto set = [&](std::string mode) {
    std::ostringstream out;
    const std::vector<std::string> args = {"--monitor", "1", mode};
    auto result = run_set_mode(args, MonitorIndex{1}, *api_, out);
    EXPECT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(out.str(), device + " set to " + mode + "\n");
  };

  set("1280x720");
  const Monitor changed = primary();
  EXPECT_EQ(changed.width, 1280u);
  EXPECT_EQ(changed.height, 720u);

  set(std::to_string(before.width) + "x" + std::to_string(before.height) + "@" +
      std::to_string(before.refresh_hz));
  const Monitor restored = primary();
  EXPECT_EQ(restored.width, before.width);
  EXPECT_EQ(restored.height, before.height);
}

// A mode the display cannot show is refused by the test step and changes nothing.
TEST_F(SystemDisplays, UnsupportedModeIsRefusedByTheTestStep) {
  const Monitor before = primary();
  auto result = set_monitor_mode(*api_, before.device_name, ModeSpec{1234, 567, 60});
  ASSERT_FALSE(result.has_value());
  // DISP_CHANGE_BADMODE is -2.
  EXPECT_EQ(result.error(),
            before.device_name + " does not support 1234x567@60 (test returned -2)");
  const Monitor after = primary();
  EXPECT_EQ(after.width, before.width);
  EXPECT_EQ(after.height, before.height);
}

}  // namespace
}  // namespace vantaglide::display
