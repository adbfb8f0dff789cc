#include <filesystem>
#include <system_error>

#include "shell/autostart.h"
#include "util/files.h"

namespace vantaglide::tray {
namespace {

// There is no `reg` to run here.
class NoRegistry : public AutostartPlatform {
 public:
  bool run_reg(const std::vector<std::string>&) override { return false; }

  std::optional<std::string> executable_path() override {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return files::path_to_utf8(path);
  }
};

}  // namespace

std::unique_ptr<AutostartPlatform> system_autostart_platform() {
  return std::make_unique<NoRegistry>();
}

}  // namespace vantaglide::tray
