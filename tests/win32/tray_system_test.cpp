// Start with Windows through the real `reg`, and the one-agent mutex.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "shell/autostart.h"
#include "shell/single_instance.h"
#include "shell/tray_shell.h"
#include "util/wide.h"
#include "win32/win32_support.h"

namespace vantaglide::tray {
namespace {

// What the Run key holds for us, read back with the registry API; nothing when absent.
std::optional<std::string> stored_run_value() {
  wchar_t data[2048];
  DWORD size = sizeof(data);
  if (RegGetValueW(HKEY_CURRENT_USER, LR"(Software\Microsoft\Windows\CurrentVersion\Run)",
                   L"VantaGlide", RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return wide::to_utf8(data);
}

TEST(AutostartWin32, RoundTripThroughReg) {
  const auto platform = system_autostart_platform();
  const std::vector<std::string> remove = {"delete", std::string(kRunKey), "/v",
                                           std::string(kRunValue), "/f"};
  (void)platform->run_reg(remove);  // whatever an earlier run left
  EXPECT_FALSE(autostart_enabled(*platform));

  const auto executable = platform->executable_path();
  ASSERT_TRUE(executable.has_value());
  EXPECT_TRUE(executable->ends_with("win32_tests.exe")) << *executable;
  set_autostart(*platform, true);
  EXPECT_TRUE(autostart_enabled(*platform));
  EXPECT_EQ(stored_run_value(), "\"" + *executable + "\"");

  set_autostart(*platform, false);
  EXPECT_FALSE(autostart_enabled(*platform));
  EXPECT_EQ(stored_run_value(), std::nullopt);
  EXPECT_FALSE(platform->run_reg(remove));  // the second delete fails, and only says so
}

// A second agent of the same logon is refused while the first holds the mutex; before that it
// gets it, and gives it back when it ends. Refused, it tells the first one's tray window.
TEST(SingleInstanceWin32, ASecondAgentIsRefusedWhileTheFirstHoldsTheMutex) {
  const auto child = testing::sibling_program(L"win32_single_instance_child.exe");
  EXPECT_EQ(testing::run_and_capture(child, L"child"), "acquired\r\n");
  EXPECT_EQ(testing::run_and_capture(child, L"child"), "acquired\r\n");
  ASSERT_TRUE(acquire_single_instance({}));
  EXPECT_EQ(testing::run_and_capture(child, L"child"), "refused\r\n");  // no tray window yet

  // With the tray's window there, the refused launch asks it to show the agent's status.
  auto shell = system_tray_shell_factory()();
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(testing::run_and_capture(child, L"child"), "refused, agent shown\r\n");
  ShellEvents expected;
  expected.show_status_requested = true;
  EXPECT_TRUE(shell->wait_for_events_for(std::chrono::milliseconds(5000)));
  EXPECT_EQ(shell->take_events(), expected);
}

}  // namespace
}  // namespace vantaglide::tray
