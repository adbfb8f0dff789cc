#include "shell/autostart.h"

#include <gtest/gtest.h>

#include "fakes/fake_tray_shell.h"

namespace vantaglide::tray {
namespace {

using Args = std::vector<std::string>;

TEST(Autostart, RegArguments) {
  const std::string key = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)";
  testing::FakeAutostart platform;
  platform.path = R"(C:\Users\Ann Lee\vantaglide-host.exe)";

  EXPECT_TRUE(autostart_enabled(platform));
  platform.reg_succeeds = false;
  EXPECT_FALSE(autostart_enabled(platform));

  set_autostart(platform, true);
  set_autostart(platform, false);
  platform.path.reset();
  set_autostart(platform, true);  // no path, nothing to register
  EXPECT_EQ(platform.runs, (std::vector<Args>{
                               {"query", key, "/v", "VantaGlide"},
                               {"query", key, "/v", "VantaGlide"},
                               {"add", key, "/v", "VantaGlide", "/t", "REG_SZ", "/d",
                                R"("C:\Users\Ann Lee\vantaglide-host.exe")", "/f"},
                               {"delete", key, "/v", "VantaGlide", "/f"},
                           }));
}

TEST(Autostart, WithoutRegItReadsAsOff) {
  auto platform = system_autostart_platform();
  set_autostart(*platform, true);
  EXPECT_FALSE(autostart_enabled(*platform));
  EXPECT_TRUE(platform->executable_path().has_value());
}

}  // namespace
}  // namespace vantaglide::tray
