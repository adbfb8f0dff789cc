// The display configuration calls the monitor code makes, behind one small interface: device
// enumeration, the current mode of a device, mode test and apply, and the topology switch to
// extend. Each call mirrors one Win32 call so the Windows side stays a thin translation; tests
// use a fake that records what it was asked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/error.h"

namespace vantaglide::display {

// DISPLAY_DEVICEW.StateFlags bits that the monitor code reads.
inline constexpr std::uint32_t kDeviceAttachedToDesktop =
    0x1;                                              // DISPLAY_DEVICE_ATTACHED_TO_DESKTOP
inline constexpr std::uint32_t kDevicePrimary = 0x4;  // DISPLAY_DEVICE_PRIMARY_DEVICE

// DEVMODEW.dmFields bits.
inline constexpr std::uint32_t kFieldPelsWidth = 0x80000;          // DM_PELSWIDTH
inline constexpr std::uint32_t kFieldPelsHeight = 0x100000;        // DM_PELSHEIGHT
inline constexpr std::uint32_t kFieldDisplayFrequency = 0x400000;  // DM_DISPLAYFREQUENCY

// ChangeDisplaySettingsExW flags.
inline constexpr std::uint32_t kChangeUpdateRegistry = 0x1;  // CDS_UPDATEREGISTRY
inline constexpr std::uint32_t kChangeTest = 0x2;            // CDS_TEST

inline constexpr std::int32_t kDispChangeSuccessful = 0;  // DISP_CHANGE_SUCCESSFUL

// One entry of EnumDisplayDevicesW. Names are the UTF-16 arrays read up to their first NUL, as
// UTF-8 with unpaired surrogates replaced by U+FFFD.
struct DisplayDevice {
  std::string device_name;    // DeviceName, the GDI name such as \\.\DISPLAY1
  std::string device_string;  // DeviceString, the adapter's description
  std::uint32_t state_flags = 0;
};

// The DEVMODEW fields the monitor code reads and writes.
struct DeviceMode {
  std::int32_t position_x = 0;  // dmPosition
  std::int32_t position_y = 0;
  std::uint32_t pels_width = 0;  // dmPelsWidth
  std::uint32_t pels_height = 0;
  std::uint32_t display_frequency = 0;  // dmDisplayFrequency
  std::uint32_t fields = 0;             // dmFields
  // The whole structure as the platform read it, so that a change hands back everything that
  // was read with only the fields above replaced. Empty where the platform needs none.
  std::vector<std::uint8_t> native;
};

class DisplayApi {
 public:
  virtual ~DisplayApi() = default;

  // GDI source name (viewGdiDeviceName) -> monitor friendly name (monitorFriendlyDeviceName)
  // over the active display paths (QueryDisplayConfig with QDC_ONLY_ACTIVE_PATHS, then the
  // source and target name requests per path). Empty when the display configuration cannot be
  // read, with no retry; a path whose names cannot be read is skipped; a later path with the
  // same GDI name replaces the earlier one.
  virtual std::unordered_map<std::string, std::string> friendly_names() = 0;

  // EnumDisplayDevicesW with no device name, device number `index` and no flags; nullopt once
  // there is no such device.
  virtual std::optional<DisplayDevice> enum_display_device(std::uint32_t index) = 0;

  // EnumDisplaySettingsW with ENUM_CURRENT_SETTINGS; nullopt when the call fails.
  virtual std::optional<DeviceMode> current_mode(const std::string& device_name) = 0;

  // ChangeDisplaySettingsExW(device_name, mode, no window, flags, no parameter): the
  // DISP_CHANGE result. An error means this platform cannot change modes at all.
  virtual Result<std::int32_t> change_display_settings(const std::string& device_name,
                                                       const DeviceMode& mode,
                                                       std::uint32_t flags) = 0;

  // SetDisplayConfig with no paths or modes and SDC_APPLY | SDC_TOPOLOGY_EXTEND (0x84): its
  // result code.
  virtual std::int32_t extend_topology() = 0;
};

// The implementation of the platform being built for. Thread-safe. Only the platform
// environment (app/platform_environment.h) calls this; everything else is handed the object.
std::unique_ptr<DisplayApi> system_display_api();

}  // namespace vantaglide::display
