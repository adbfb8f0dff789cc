#include "updates/installer_framework.h"

namespace vantaglide::updater {

// The installer is a Windows one: no copy elsewhere was installed through it.
std::optional<std::filesystem::path> find_system_installation() { return std::nullopt; }

}  // namespace vantaglide::updater
