// Everything the program asks of the platform, built once at start-up and handed down: the
// display configuration, the display driver, touch and wheel injection, the picture source and
// the hardware encoder of a stream, the clock, the desktop's tray, message boxes and start with
// Windows, the installer's downloads and child processes, and keeping the PC awake. Nothing
// below the start sequence reaches the platform any other way, so tests build an environment
// from fakes.
#pragma once

#include <memory>

#include "app/installer_services.h"
#include "app/power_api.h"
#include "display/display_api.h"
#include "display/display_platform.h"
#include "display/driver_api.h"
#include "input/touch_api.h"
#include "shell/autostart.h"
#include "shell/message_boxes.h"
#include "shell/tray_shell.h"
#include "util/clock.h"
#include "video/capture_source.h"
#include "video/encode_thread.h"
#include "video/h264_encoder.h"

namespace vantaglide::app {

struct PlatformEnvironment {
  std::unique_ptr<display::DisplayApi> display;
  std::unique_ptr<display::DriverApi> driver;
  std::unique_ptr<input::TouchApi> touch;
  video::CaptureSourceFactory open_capture_source;
  video::H264EncoderFactory create_hardware_encoder;
  video::EncodeThreadSetup enter_encode_thread;
  std::unique_ptr<Clock> clock;
  tray::TrayShellFactory create_tray_shell;  // empty where the platform has no tray
  std::unique_ptr<tray::MessageBoxes> message_boxes;
  std::unique_ptr<tray::AutostartPlatform> autostart;
  std::unique_ptr<InstallerServices> installer;  // downloads, child processes, the installation
  std::unique_ptr<PowerApi> power;               // kept awake while cars stream

  // The display code's borrowed view; valid while this environment lives.
  display::DisplayPlatform display_platform() const { return {*display, *driver, *clock}; }
};

// The platform being built for: Win32 on Windows; elsewhere a test-pattern monitor, no
// driver, logged input, no hardware encoder and no tray. The message boxes start their threads
// in `threads`, which must outlive the environment's use.
PlatformEnvironment system_environment(OwnedThreads& threads);

}  // namespace vantaglide::app
