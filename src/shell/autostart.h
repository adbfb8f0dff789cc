// Start with Windows: a value in the current user's Run key, written and read by the Windows
// console program `reg` (never the registry API), judged by its exit status alone.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::tray {

inline constexpr std::string_view kRunKey = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)";
inline constexpr std::string_view kRunValue = "VantaGlide";

// The system calls under autostart.
class AutostartPlatform {
 public:
  virtual ~AutostartPlatform() = default;

  // Runs `reg` with these arguments, without a console window and with its output discarded,
  // and waits for it. True exactly when it started and exited with status 0.
  virtual bool run_reg(const std::vector<std::string>& args) = 0;

  // The running executable's full path (UTF-8); nullopt when it cannot be learnt.
  virtual std::optional<std::string> executable_path() = 0;
};

// The platform being built for. Without `reg` (anywhere but Windows) every run fails, so
// autostart reads as off and changing it does nothing, as on a PC whose `reg` is missing.
std::unique_ptr<AutostartPlatform> system_autostart_platform();

// Whether the Run key holds our value: `reg query` succeeds.
bool autostart_enabled(AutostartPlatform& platform);

// Adds the value (the executable's path in double quotes, overwriting a stale one) or deletes
// it. The outcome is not reported: a failure leaves things as they were, silently. Blocks
// while `reg` runs.
void set_autostart(AutostartPlatform& platform, bool on);

}  // namespace vantaglide::tray
