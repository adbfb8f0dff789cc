// The display configuration calls of Windows, translated one to one: GDI device enumeration
// and modes, the display configuration's friendly names, and the topology switch.
#include <windows.h>

#include <cstring>

#include "display/display_api.h"
#include "util/wide.h"

namespace vantaglide::display {
namespace {

// The structure sizes the display calls are documented with; a header that disagreed would
// make every call fail with ERROR_INVALID_PARAMETER.
static_assert(sizeof(DISPLAY_DEVICEW) == 840);
static_assert(sizeof(DEVMODEW) == 220);
static_assert(sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME) == 84);
static_assert(sizeof(DISPLAYCONFIG_TARGET_DEVICE_NAME) == 420);
// The values the seam mirrors are the SDK's own.
static_assert(kDeviceAttachedToDesktop == DISPLAY_DEVICE_ATTACHED_TO_DESKTOP &&
              kDevicePrimary == DISPLAY_DEVICE_PRIMARY_DEVICE);
static_assert(kFieldPelsWidth == DM_PELSWIDTH && kFieldPelsHeight == DM_PELSHEIGHT &&
              kFieldDisplayFrequency == DM_DISPLAYFREQUENCY);
static_assert(kChangeUpdateRegistry == CDS_UPDATEREGISTRY && kChangeTest == CDS_TEST &&
              kDispChangeSuccessful == DISP_CHANGE_SUCCESSFUL);

template <std::size_t N>
std::string name_text(const wchar_t (&array)[N]) {
  return wide::to_utf8_lossy(wide::until_nul(array));
}

bool read_source_name(const DISPLAYCONFIG_PATH_INFO& path, std::string& gdi_name) {
  DISPLAYCONFIG_SOURCE_DEVICE_NAME request{};
  request.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
  request.header.size = sizeof(request);
  request.header.adapterId = path.sourceInfo.adapterId;
  request.header.id = path.sourceInfo.id;
  if (DisplayConfigGetDeviceInfo(&request.header) != ERROR_SUCCESS) return false;
  gdi_name = name_text(request.viewGdiDeviceName);
  return true;
}

bool read_target_name(const DISPLAYCONFIG_PATH_INFO& path, std::string& friendly_name) {
  DISPLAYCONFIG_TARGET_DEVICE_NAME request{};
  request.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
  request.header.size = sizeof(request);
  request.header.adapterId = path.targetInfo.adapterId;
  request.header.id = path.targetInfo.id;
  if (DisplayConfigGetDeviceInfo(&request.header) != ERROR_SUCCESS) return false;
  friendly_name = name_text(request.monitorFriendlyDeviceName);
  return true;
}

class Win32DisplayApi final : public DisplayApi {
 public:
  std::unordered_map<std::string, std::string> friendly_names() override {
    std::unordered_map<std::string, std::string> names;
    std::vector<DISPLAYCONFIG_PATH_INFO> paths;
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
    // A topology change between the two calls makes the buffers too small: ask for the sizes
    // again, as the documentation says.
    LONG result = ERROR_INSUFFICIENT_BUFFER;
    UINT32 path_count = 0;
    for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
      UINT32 mode_count = 0;
      if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count) !=
          ERROR_SUCCESS) {
        return names;
      }
      paths.resize(path_count);
      modes.resize(mode_count);
      result = QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count,
                                  modes.data(), nullptr);
    }
    if (result != ERROR_SUCCESS) return names;
    paths.resize(path_count);
    for (const auto& path : paths) {
      std::string gdi_name;
      std::string friendly_name;
      if (!read_source_name(path, gdi_name) || !read_target_name(path, friendly_name)) continue;
      names[gdi_name] = std::move(friendly_name);
    }
    return names;
  }

  std::optional<DisplayDevice> enum_display_device(std::uint32_t index) override {
    DISPLAY_DEVICEW device{};
    device.cb = sizeof(device);
    if (!EnumDisplayDevicesW(nullptr, index, &device, 0)) return std::nullopt;
    return DisplayDevice{name_text(device.DeviceName), name_text(device.DeviceString),
                         device.StateFlags};
  }

  std::optional<DeviceMode> current_mode(const std::string& device_name) override {
    DEVMODEW devmode{};
    devmode.dmSize = sizeof(devmode);
    if (!EnumDisplaySettingsW(wide::from_utf8(device_name).c_str(), ENUM_CURRENT_SETTINGS,
                              &devmode)) {
      return std::nullopt;
    }
    DeviceMode mode;
    mode.position_x = devmode.dmPosition.x;
    mode.position_y = devmode.dmPosition.y;
    mode.pels_width = devmode.dmPelsWidth;
    mode.pels_height = devmode.dmPelsHeight;
    mode.display_frequency = devmode.dmDisplayFrequency;
    mode.fields = devmode.dmFields;
    mode.native.resize(sizeof(devmode));
    std::memcpy(mode.native.data(), &devmode, sizeof(devmode));
    return mode;
  }

  Result<std::int32_t> change_display_settings(const std::string& device_name,
                                               const DeviceMode& mode,
                                               std::uint32_t flags) override {
    // Everything that was read goes back, with only the fields we own replaced.
    DEVMODEW devmode{};
    if (mode.native.size() == sizeof(devmode)) {
      std::memcpy(&devmode, mode.native.data(), sizeof(devmode));
    }
    devmode.dmSize = sizeof(devmode);
    devmode.dmDriverExtra = 0;
    devmode.dmPosition.x = mode.position_x;
    devmode.dmPosition.y = mode.position_y;
    devmode.dmPelsWidth = mode.pels_width;
    devmode.dmPelsHeight = mode.pels_height;
    devmode.dmDisplayFrequency = mode.display_frequency;
    devmode.dmFields = mode.fields;
    return ChangeDisplaySettingsExW(wide::from_utf8(device_name).c_str(), &devmode, nullptr, flags,
                                    nullptr);
  }

  std::int32_t extend_topology() override {
    return SetDisplayConfig(0, nullptr, 0, nullptr, SDC_APPLY | SDC_TOPOLOGY_EXTEND);
  }
};

}  // namespace

std::unique_ptr<DisplayApi> system_display_api() { return std::make_unique<Win32DisplayApi>(); }

}  // namespace vantaglide::display
