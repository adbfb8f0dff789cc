#include "display/monitor_choice.h"

#include <gtest/gtest.h>

namespace vantaglide::display {
namespace {

TEST(MonitorChoice, Parse) {
  struct Case {
    std::string_view text;
    MonitorChoice choice;
  };
  const Case cases[] = {
      {"2", MonitorIndex{2}},
      {"+2", MonitorIndex{2}},
      {"0", MonitorIndex{0}},
      {"18446744073709551615", MonitorIndex{18446744073709551615ull}},
      {"18446744073709551616", MonitorName{"18446744073709551616"}},
      {"-1", MonitorName{"-1"}},
      {"++1", MonitorName{"++1"}},
      {" 1", MonitorName{" 1"}},
      {"AUTO", MonitorAuto{}},
      {"auto ", MonitorName{"auto "}},
      {"", MonitorName{""}},
      {"primary", MonitorName{"primary"}},
      {"\\\\.\\DISPLAY2", MonitorName{"\\\\.\\DISPLAY2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_monitor_choice(c.text), c.choice) << c.text;
}

}  // namespace
}  // namespace vantaglide::display
