#include "desktop/driver_action.h"

#include "util/process_flags.h"

namespace vantaglide::driver_installer {

void start_driver_action(tray::MessageBoxes& boxes) {
  if (flags::driver_action_running.exchange(true)) return;
  // The check's failure box, with the reason it cannot run here. The box returns at once, so
  // no thread of its own is needed.
  boxes.show_info_box(kBoxTitle,
                      "Could not look for the display driver: the display driver installer is "
                      "not available in this build yet");
  flags::driver_action_running = false;
}

}  // namespace vantaglide::driver_installer
