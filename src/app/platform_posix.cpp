#include "app/platform.h"

namespace vantaglide::app::platform {

void attach_parent_console() {}

void set_dpi_awareness() {}

// The system's GStreamer, set up the way the user (or a test) chose.
void use_own_gstreamer(const std::filesystem::path&) {}

}  // namespace vantaglide::app::platform
