// The tray's driver and update items in this build, which has neither the driver installer
// nor the update framework: each explains itself in its box.
#include <gtest/gtest.h>

#include "desktop/driver_action.h"
#include "desktop/updater.h"
#include "fakes/fake_tray_shell.h"
#include "util/process_flags.h"

namespace vantaglide {
namespace {

using testing::Box;

TEST(DriverAction, SaysWhyItCannotLookAndIgnoresAClickWhileOneRuns) {
  testing::FakeMessageBoxes boxes;
  flags::driver_action_running = false;
  driver_installer::start_driver_action(boxes);
  const std::vector<Box> box = {{"VantaGlide display driver",
                                 "Could not look for the display driver: the display driver "
                                 "installer is not available in this build yet"}};
  EXPECT_EQ(boxes.shown, box);
  EXPECT_FALSE(flags::driver_action_running);

  flags::driver_action_running = true;
  driver_installer::start_driver_action(boxes);
  EXPECT_EQ(boxes.shown.size(), 1u);
  EXPECT_TRUE(flags::driver_action_running);  // still the running action's
  flags::driver_action_running = false;
}

TEST(ManualUpdateCheck, ExplainsThatOnlyInstalledCopiesUpdate) {
  testing::FakeMessageBoxes boxes;
  flags::update_check_running = false;
  updater::manual_update_check(boxes);
  EXPECT_FALSE(flags::update_check_running);

  flags::update_check_running = true;  // a check runs already
  updater::manual_update_check(boxes);
  EXPECT_TRUE(flags::update_check_running);  // left to its owner
  flags::update_check_running = false;

  EXPECT_EQ(
      boxes.shown,
      (std::vector<Box>{
          {"VantaGlide updates",
           "Updates are only available in the installed version of VantaGlide."},
          {"VantaGlide updates", "An update check is already running. Try again in a moment."},
      }));
}

}  // namespace
}  // namespace vantaglide
