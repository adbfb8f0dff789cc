// The `list` and `set-mode` subcommands of the built program on this system, where the one
// monitor stands for the test pattern.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_folder.h"

namespace vantaglide::testing {
namespace {

ProcessResult run_host(std::vector<std::string> args) {
  TempFolder data;
  args.insert(args.begin(), host_binary());
  auto result = run_process(std::move(args), {{"VANTAGLIDE_DATA", data.path().string()},
                                              {"VANTAGLIDE_URL", "http://127.0.0.1:9"},
                                              {"VANTAGLIDE_LOG", std::nullopt}});
  EXPECT_FALSE(std::filesystem::exists(data / "host.key"));  // a maintenance run only
  return result;
}

TEST(DisplaySubcommands, ListShowsTheTestPatternMonitor) {
  auto r = run_host({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "1: test-pattern  \"Test pattern\"  [software]  1920x1080@60Hz at (0,0)  primary\n");
  EXPECT_EQ(r.err, "");
}

TEST(DisplaySubcommands, SetModeFailures) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"set-mode", "--monitor", "1", "1280x720"}, "error: changing display modes needs Windows\n"},
      {{"set-mode", "1280x720", "--monitor=test"}, "error: changing display modes needs Windows\n"},
      {{"set-mode", "--monitor", "2", "1280x720"}, "error: no monitor with index 2\n"},
      {{"set-mode", "--monitor", "auto", "1280x720"},
       "error: no virtual or secondary monitor found; install a virtual display driver (e.g. "
       "Virtual Display Driver) or pass --monitor\n"},
      {{"set-mode", "--monitor", "1"}, "error: set-mode needs a mode such as 1920x1200@60\n"},
  };
  for (const auto& c : cases) {
    auto r = run_host(c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace vantaglide::testing
