// Without a Windows desktop the agent streams a test pattern; this side of the display calls
// shows one monitor standing for it, so that listing, --monitor, selection and input mapping
// all agree on what is streamed. Its mode cannot be changed.
#include "display/display_api.h"

namespace vantaglide::display {
namespace {

constexpr const char* kTestPatternDevice = "test-pattern";

class TestPatternDisplay final : public DisplayApi {
 public:
  std::unordered_map<std::string, std::string> friendly_names() override {
    return {{kTestPatternDevice, "Test pattern"}};
  }

  std::optional<DisplayDevice> enum_display_device(std::uint32_t index) override {
    if (index != 0) return std::nullopt;
    return DisplayDevice{kTestPatternDevice, "software", kDeviceAttachedToDesktop | kDevicePrimary};
  }

  std::optional<DeviceMode> current_mode(const std::string& device_name) override {
    if (device_name != kTestPatternDevice) return std::nullopt;
    DeviceMode mode;
    mode.pels_width = 1920;
    mode.pels_height = 1080;
    mode.display_frequency = 60;
    mode.fields = kFieldPelsWidth | kFieldPelsHeight | kFieldDisplayFrequency;
    return mode;
  }

  Result<std::int32_t> change_display_settings(const std::string&, const DeviceMode&,
                                               std::uint32_t) override {
    return fail("changing display modes needs Windows");
  }

  // ERROR_NOT_SUPPORTED, what a system without display configuration answers. Never reached
  // here in practice: there is no display driver, so nothing asks to extend.
  std::int32_t extend_topology() override { return 50; }
};

}  // namespace

std::unique_ptr<DisplayApi> system_display_api() { return std::make_unique<TestPatternDisplay>(); }

}  // namespace vantaglide::display
