#include "display/monitors.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/fake_display_api.h"

namespace vantaglide::display {
namespace {

using testing::FakeDisplayApi;

TEST(ListMonitors, IndicesFollowEnumerationOfAttachedReadableDevices) {
  FakeDisplayApi api;
  api.add(R"(\\.\DISPLAY1)", "NVIDIA GeForce RTX 3070", "DELL U2720Q", false, -2560, 0, 2560, 1440,
          144);
  api.add(R"(\\.\DISPLAY2)", "NVIDIA GeForce RTX 3070", "", false, 0, 0, 1024, 768, 60);
  api.devices.back().device.state_flags = 0;  // not attached: uses up no index
  api.add(R"(\\.\DISPLAY3)", "Intel(R) UHD Graphics", "", true, 0, 0, 3840, 2160, 60);
  api.add(R"(\\.\DISPLAY4)", "Intel(R) UHD Graphics", "", false, 3840, 0, 1920, 1080, 60);
  api.devices.back().mode.reset();  // current mode unreadable: left out
  api.add(R"(\\.\DISPLAY5)", "Virtual Display Adapter", "VantaGlide", false, 3840, 0, 1280, 720,
          30);

  const std::vector<Monitor> expected = {
      {R"(\\.\DISPLAY1)", "DELL U2720Q", "NVIDIA GeForce RTX 3070", 1, -2560, 0, 2560, 1440, 144,
       false},
      {R"(\\.\DISPLAY3)", "", "Intel(R) UHD Graphics", 2, 0, 0, 3840, 2160, 60, true},
      {R"(\\.\DISPLAY5)", "VantaGlide", "Virtual Display Adapter", 3, 3840, 0, 1280, 720, 30,
       false},
  };
  EXPECT_EQ(list_monitors(api), expected);
}

TEST(ListMonitors, NoDevicesGiveAnEmptyList) {
  FakeDisplayApi api;
  EXPECT_TRUE(list_monitors(api).empty());
}

TEST(LooksVirtual, KeywordsIgnoringCase) {
  for (auto name : {"VantaGlide Display", "Virtual Display Driver", "IddSampleDriver Device",
                    "USB Mobile Monitor (usbmmidd)", "spacedesk Graphics Adapter", "MTT VDD"}) {
    EXPECT_TRUE(looks_virtual(name)) << name;
  }
  for (auto name : {"", "DELL U2720Q", "NVIDIA GeForce RTX 3070", "Intel(R) UHD Graphics"}) {
    EXPECT_FALSE(looks_virtual(name)) << name;
  }
}

Monitor monitor(std::uint32_t index, std::string friendly, std::string adapter, bool primary,
                std::int32_t x = 0) {
  return {fmt::format(R"(\\.\DISPLAY{})", index),
          std::move(friendly),
          std::move(adapter),
          index,
          x,
          0,
          1920,
          1080,
          60,
          primary};
}

TEST(SelectMonitor, Choices) {
  // The second monitor is the primary one: indices follow enumeration, not primacy.
  const std::vector<Monitor> two = {monitor(1, "DELL U2720Q", "NVIDIA GeForce RTX 3070", false),
                                    monitor(2, "LG HDR 4K", "Intel(R) UHD Graphics", true, 1920)};
  const std::vector<Monitor> with_virtual = {
      monitor(1, "DELL U2720Q", "NVIDIA GeForce RTX 3070", false),
      monitor(2, "", "Microsoft Virtual Display Adapter", true)};
  const std::vector<Monitor> one = {monitor(1, "DELL U2720Q", "NVIDIA", true)};
  const std::vector<Monitor> none_primary = {monitor(1, "DELL U2720Q", "NVIDIA", false)};

  struct Case {
    std::string_view label;
    const std::vector<Monitor>& list;
    MonitorChoice choice;
    std::string result;  // the chosen device name, or the error
  };
  const Case cases[] = {
      {"index picks by position", two, parse_monitor_choice("2"), R"(\\.\DISPLAY2)"},
      {"plus sign", two, parse_monitor_choice("+1"), R"(\\.\DISPLAY1)"},
      {"index 0", two, parse_monitor_choice("0"), "no monitor with index 0"},
      {"index past the end", two, parse_monitor_choice("3"), "no monitor with index 3"},
      {"device name, any case", two, parse_monitor_choice(R"(\\.\display2)"), R"(\\.\DISPLAY2)"},
      {"device name must be whole", two, parse_monitor_choice("DISPLAY2"),
       "no monitor matching 'display2'"},
      {"part of the friendly name", two, parse_monitor_choice("hdr"), R"(\\.\DISPLAY2)"},
      {"part of the adapter", two, parse_monitor_choice("INTEL"), R"(\\.\DISPLAY2)"},
      {"first hit wins", two, parse_monitor_choice("e"), R"(\\.\DISPLAY1)"},
      {"empty name", two, parse_monitor_choice(""), R"(\\.\DISPLAY1)"},
      {"minus is a name", two, parse_monitor_choice("-1"), "no monitor matching '-1'"},
      {"error shows the name lowered", two, parse_monitor_choice("Projector"),
       "no monitor matching 'projector'"},
      {"auto prefers virtual, even primary", with_virtual, parse_monitor_choice("AUTO"),
       R"(\\.\DISPLAY2)"},
      {"auto falls back to secondary", two, parse_monitor_choice("auto"), R"(\\.\DISPLAY1)"},
      {"auto with one real monitor", one, MonitorAuto{},
       "no virtual or secondary monitor found; install a virtual display driver (e.g. Virtual "
       "Display Driver) or pass --monitor"},
      {"configured is the primary", two, MonitorConfigured{}, R"(\\.\DISPLAY2)"},
      {"configured without primary", none_primary, MonitorConfigured{}, "no primary monitor found"},
  };
  for (const auto& c : cases) {
    auto chosen = select_monitor(c.list, c.choice, ConfiguredDisplay::Primary);
    EXPECT_EQ(chosen ? chosen->device_name : chosen.error().message(), c.result) << c.label;
  }
}

TEST(SelectMonitor, ConfiguredTakesTheVirtualDisplayOnlyInExtendModeWithTheDriver) {
  const std::vector<Monitor> monitors = {monitor(1, "DELL U2720Q", "NVIDIA", true),
                                         monitor(2, "VantaGlide Display", "VantaGlide IDD", false)};
  const std::vector<Monitor> before_plug = {monitor(1, "DELL U2720Q", "NVIDIA", true)};
  struct Case {
    bool extend, driver;
    const std::vector<Monitor>& list;
    std::string result;
  };
  const Case cases[] = {
      {false, false, monitors, R"(\\.\DISPLAY1)"},
      {false, true, monitors, R"(\\.\DISPLAY1)"},
      {true, false, monitors, R"(\\.\DISPLAY1)"},
      {true, true, monitors, R"(\\.\DISPLAY2)"},
      {true, true, before_plug, "the VantaGlide display is not active"},
  };
  for (const auto& c : cases) {
    auto chosen =
        select_monitor(c.list, MonitorConfigured{}, configured_display(c.extend, c.driver));
    EXPECT_EQ(chosen ? chosen->device_name : chosen.error().message(), c.result)
        << "extend=" << c.extend << " driver=" << c.driver;
  }
}

TEST(CapturingMonitorMessage, NamesIndexDeviceFriendlyNameAndSize) {
  Monitor m{R"(\\.\DISPLAY2)", "LG HDR 4K", "Intel", 2, 0, 0, 3840, 2160, 60, true};
  EXPECT_EQ(capturing_monitor_message(m),
            R"(capturing monitor 2 \\.\DISPLAY2 "LG HDR 4K" (3840x2160))");
  m.friendly_name.clear();
  EXPECT_EQ(capturing_monitor_message(m), R"(capturing monitor 2 \\.\DISPLAY2 "" (3840x2160))");
}

}  // namespace
}  // namespace vantaglide::display
