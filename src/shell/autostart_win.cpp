// `reg` and the executable's path through Windows. `reg` is started from the system folder by
// its full path, so no reg.exe planted beside the program or in the working folder runs in its
// place; it runs hidden, with its output on the NUL device.
#include <windows.h>

#include <string>

#include "shell/autostart.h"
#include "util/hidden_process.h"
#include "util/wide.h"
#include "util/win32.h"

namespace vantaglide::tray {
namespace {

class Registry final : public AutostartPlatform {
 public:
  bool run_reg(const std::vector<std::string>& args) override {
    const std::wstring system = win32::system_folder();
    if (system.empty()) return false;
    const auto status = processes_->run_and_wait(wide::to_utf8_lossy(system + L"\\reg.exe"), args);
    return status && *status == 0;
  }

  std::optional<std::string> executable_path() override {
    const std::wstring path = win32::executable_path();
    if (path.empty()) return std::nullopt;
    return wide::to_utf8(path);
  }

 private:
  std::unique_ptr<process::ProcessRunner> processes_ = process::system_process_runner();
};

}  // namespace

std::unique_ptr<AutostartPlatform> system_autostart_platform() {
  return std::make_unique<Registry>();
}

}  // namespace vantaglide::tray
