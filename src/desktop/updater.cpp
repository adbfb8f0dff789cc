#include "desktop/updater.h"

#include "desktop/detached_thread.h"
#include "util/process_flags.h"

namespace vantaglide::updater {

void manual_update_check(tray::MessageBoxes& boxes) {
  if (flags::update_check_running.exchange(true)) {
    boxes.show_info_box(kBoxTitle, "An update check is already running. Try again in a moment.");
    return;  // the flag belongs to the check that set it
  }
  // Building an update manager fails for a copy the framework did not install, which is
  // every copy of this build.
  boxes.show_info_box(kBoxTitle,
                      "Updates are only available in the installed version of VantaGlide.");
  flags::update_check_running = false;
}

void start_manual_update_check(tray::MessageBoxes& boxes) {
  desktop::spawn_detached([&boxes] { manual_update_check(boxes); });
}

}  // namespace vantaglide::updater
