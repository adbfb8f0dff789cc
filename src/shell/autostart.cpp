#include "shell/autostart.h"

namespace vantaglide::tray {

bool autostart_enabled(AutostartPlatform& platform) {
  return platform.run_reg({"query", std::string(kRunKey), "/v", std::string(kRunValue)});
}

void set_autostart(AutostartPlatform& platform, bool on) {
  if (!on) {
    (void)platform.run_reg({"delete", std::string(kRunKey), "/v", std::string(kRunValue), "/f"});
    return;
  }
  auto path = platform.executable_path();
  if (!path) return;
  // The quotes are part of the stored data, so a path with blanks starts as one program.
  // "/f" overwrites without asking, which also replaces a path left by a moved executable.
  (void)platform.run_reg({"add", std::string(kRunKey), "/v", std::string(kRunValue), "/t", "REG_SZ",
                          "/d", "\"" + *path + "\"", "/f"});
}

}  // namespace vantaglide::tray
