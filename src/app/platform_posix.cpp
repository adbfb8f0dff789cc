#include "app/platform.h"

namespace vantaglide::app::platform {

void attach_parent_console() {}

void set_dpi_awareness() {}

}  // namespace vantaglide::app::platform
