#include "app/platform_environment.h"

#include "video/hardware_encoder.h"

namespace vantaglide::app {

PlatformEnvironment system_environment(OwnedThreads& threads) {
  return PlatformEnvironment{
      .display = display::system_display_api(),
      .driver = display::system_driver_api(),
      .touch = input::system_touch_api(),
      .open_capture_source = &video::open_capture_source,
      .create_hardware_encoder = &video::create_hardware_encoder,
      .enter_encode_thread = &video::enter_encode_thread,
      .clock = system_clock(),
      .create_tray_shell = tray::system_tray_shell_factory(),
      .message_boxes = tray::system_message_boxes(threads),
      .autostart = tray::system_autostart_platform(),
      .installer = std::make_unique<InstallerServices>(),
      .power = system_power_api(),
  };
}

}  // namespace vantaglide::app
