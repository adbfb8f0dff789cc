// Other systems have no notification area this program draws into: the agent runs without a
// tray there, as with --no-tray.
#include "shell/tray_shell.h"

namespace vantaglide::tray {

TrayShellFactory system_tray_shell_factory(std::shared_ptr<DesktopNotices>) { return {}; }

}  // namespace vantaglide::tray
