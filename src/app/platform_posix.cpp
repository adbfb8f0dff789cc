#include "app/platform.h"

namespace vantaglide::app::platform {

void attach_parent_console() {}

bool run_installer_hooks(const CommandLine&) { return false; }

void set_dpi_awareness() {}

}  // namespace vantaglide::app::platform
