// A display layout held in memory: records every mode change and topology switch it is asked
// for, and takes a successful applied mode as the device's new current mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "display/display_api.h"

namespace vantaglide::testing {

class FakeDisplayApi : public display::DisplayApi {
 public:
  struct Device {
    display::DisplayDevice device;
    std::optional<display::DeviceMode> mode;  // nullopt: reading the current mode fails
  };
  struct Change {
    std::string device_name;
    display::DeviceMode mode;
    std::uint32_t flags;
  };

  // Appends an attached device (primary when asked) with its current mode.
  FakeDisplayApi& add(std::string name, std::string adapter, std::string friendly, bool primary,
                      std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                      std::uint32_t hz) {
    display::DeviceMode mode;
    mode.position_x = x;
    mode.position_y = y;
    mode.pels_width = width;
    mode.pels_height = height;
    mode.display_frequency = hz;
    mode.fields = 0xdeadbeef;  // whatever Windows reports; a change must not keep it
    std::uint32_t flags =
        display::kDeviceAttachedToDesktop | (primary ? display::kDevicePrimary : 0);
    devices.push_back({{name, std::move(adapter), flags}, mode});
    if (!friendly.empty()) names[name] = std::move(friendly);
    return *this;
  }

  std::unordered_map<std::string, std::string> friendly_names() override {
    note_thread();
    return names;
  }

  std::optional<display::DisplayDevice> enum_display_device(std::uint32_t index) override {
    note_thread();
    if (index == 0) ++enumerations;
    if (index >= devices.size()) return std::nullopt;
    return devices[index].device;
  }

  std::optional<display::DeviceMode> current_mode(const std::string& device_name) override {
    note_thread();
    if (auto* d = find(device_name)) return d->mode;
    return std::nullopt;
  }

  Result<std::int32_t> change_display_settings(const std::string& device_name,
                                               const display::DeviceMode& mode,
                                               std::uint32_t flags) override {
    note_thread();
    changes.push_back({device_name, mode, flags});
    if (refuse_changes) return fail(*refuse_changes);
    const bool test = flags & display::kChangeTest;
    const std::int32_t result = test ? test_result : apply_result;
    if (!test && result == display::kDispChangeSuccessful) {
      if (auto* d = find(device_name)) {
        d->mode->pels_width = mode.pels_width;
        d->mode->pels_height = mode.pels_height;
        if (mode.fields & display::kFieldDisplayFrequency) {
          d->mode->display_frequency = mode.display_frequency;
        }
      }
    }
    return result;
  }

  std::int32_t extend_topology() override {
    note_thread();
    ++extend_calls;
    return extend_result;
  }

  Device* find(const std::string& device_name) {
    for (auto& d : devices) {
      if (d.device.device_name == device_name) return &d;
    }
    return nullptr;
  }

  std::vector<Device> devices;
  std::unordered_map<std::string, std::string> names;
  std::int32_t test_result = display::kDispChangeSuccessful;
  std::int32_t apply_result = display::kDispChangeSuccessful;
  std::optional<std::string> refuse_changes;  // as a platform that cannot change modes
  std::int32_t extend_result = 0;

  std::vector<Change> changes;
  int extend_calls = 0;
  int enumerations = 0;
  std::vector<std::thread::id> threads;  // every thread that made a call

 private:
  void note_thread() { threads.push_back(std::this_thread::get_id()); }
};

}  // namespace vantaglide::testing
