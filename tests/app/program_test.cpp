// The built program, run as a user would run it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "app/command_line.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace vantaglide::testing {
namespace {

using namespace std::chrono_literals;

// Every run gets its own data folder and a server address that is refused at once, so no
// test ever reaches past this machine.
class ProgramTest : public ::testing::Test {
 protected:
  Environment env() const {
    return {{"VANTAGLIDE_DATA", data_.path().string()},
            {"VANTAGLIDE_URL", "http://127.0.0.1:9"},
            {"VANTAGLIDE_LOG", std::nullopt}};
  }
  ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), host_binary());
    return run_process(std::move(args), env());
  }
  TempFolder data_;
};

TEST_F(ProgramTest, HelpPrintsTheUsageWherever) {
  const std::string usage = std::string(app::kUsage) + "\n";
  for (auto args : std::vector<std::vector<std::string>>{{"--help"},
                                                         {"-h"},
                                                         {"--pair", "-h"},
                                                         {"list", "-h"},
                                                         {"driver", "install", "--help"},
                                                         {"--bitrate", "bogus", "-h"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, usage) << args[0];
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(std::filesystem::exists(data_ / "host.key"));  // nothing else ran
}

TEST_F(ProgramTest, BadOptionValuesEndWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--no-tray", "--bitrate", "12Mbps"}, "error: bad bitrate '12mbps' (try 12M or 8000k)\n"},
      {{"--no-tray", "--bitrate=0"}, "error: bitrate must be positive\n"},
      {{"--no-tray", "--encoder", " hw"},
       "error: unknown encoder ' hw' (auto, hardware or software)\n"},
      {{"--no-tray", "--encoder=GPU"},
       "error: unknown encoder 'GPU' (auto, hardware or software)\n"},
      {{"--no-tray", "--display", " Sideways "},
       "error: unknown display mode 'sideways' (duplicate or extend)\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(ProgramTest, ParsedDisplayModeIsSavedEvenWhenALaterOptionFails) {
  auto r = run({"--no-tray", "--display", " Extend ", "--encoder", "gpu"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(read_file(data_ / "display-mode.txt"), "extend");
  r = run({"--no-tray", "--display=MIRROR", "--bitrate", "-1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(read_file(data_ / "display-mode.txt"), "duplicate");
}

TEST_F(ProgramTest, AgentCreatesItsKeyAndEndsWithStatusZeroOnCtrlC) {
  for (int sig : {SIGINT, SIGTERM}) {
    TempFolder fresh;
    auto e = env();
    e["VANTAGLIDE_DATA"] = (fresh / "new" / "folder").string();
    ChildProcess agent({host_binary(), "--no-tray", "--bitrate"},
                       e);  // a last --bitrate is ignored
    auto line = agent.wait_for_stdout("host id: ", 10s);
    ASSERT_TRUE(line) << agent.stderr_text();
    auto key = read_file(fresh / "new" / "folder" / "host.key");
    EXPECT_EQ(key.size(), 43u);
    EXPECT_EQ(line->size(), std::string("host id: ").size() + 43);
    EXPECT_EQ(agent.stdout_text().find(key), std::string::npos);  // the secret never shows
    agent.send_signal(sig);
    EXPECT_EQ(agent.wait(10s), 0);
  }
}

TEST_F(ProgramTest, UnusableIdentityOrAllowListStopsStartUp) {
  write_file(data_ / "host.key", "");
  auto r = run({"--no-tray"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "identity: bad key length\n");

  std::filesystem::remove(data_ / "host.key");
  write_file(data_ / "cars.txt", "car\xff\n");
  r = run({"--no-tray"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(r.err.starts_with("allow-list: ")) << r.err;
  EXPECT_EQ(r.out.find("host id:"), std::string::npos);
}

TEST_F(ProgramTest, OneTrayAgentPerUserUntilItDiesEvenByKill9) {
  TempFolder runtime, temp;
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    std::optional<std::string> runtime_dir;
    std::filesystem::path lock;
  };
  const Case cases[] = {
      {runtime.path().string(), runtime / "vantaglide-host-agent.lock"},
      {std::nullopt, temp / ("vantaglide-host-agent-" + uid + ".lock")},  // without the variable
  };
  for (const auto& c : cases) {
    auto e = env();
    e["XDG_RUNTIME_DIR"] = c.runtime_dir;
    e["TMPDIR"] = temp.path().string();
    auto first = std::make_unique<ChildProcess>(std::vector<std::string>{host_binary()}, e);
    ASSERT_TRUE(first->wait_for_stdout(
        "INFO vantaglide_host::agent: no tray on this platform; running without it", 10s))
        << first->stdout_text() << first->stderr_text();
    EXPECT_TRUE(std::filesystem::exists(c.lock)) << c.lock;

    // A second tray agent ends at once, quietly, before it touches anything.
    auto second = run_process({host_binary(), "--bitrate", "8000k"}, e);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");

    // Without the tray nothing is checked.
    for (auto mode : {"--no-tray", "--pair"}) {
      ChildProcess other({host_binary(), mode}, e);
      EXPECT_TRUE(other.wait_for_stdout("host id: ", 10s)) << mode << other.stderr_text();
      other.send_signal(SIGTERM);
      EXPECT_EQ(other.wait(10s), 0) << mode;
    }

    first->send_signal(SIGKILL);
    EXPECT_EQ(first->wait(10s), 128 + SIGKILL);
    first.reset();
    ChildProcess again({host_binary()}, e);
    EXPECT_TRUE(again.wait_for_stdout("host id: ", 10s)) << again.stderr_text();
    again.send_signal(SIGTERM);
    EXPECT_EQ(again.wait(10s), 0);
  }
}

TEST_F(ProgramTest, SubcommandsThatAreNotBuiltSaySo) {
  for (auto word : {"driver"}) {
    auto r = run({word});
    EXPECT_EQ(r.status, 2) << word;
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
    EXPECT_EQ(r.out, "") << word;
  }
}

}  // namespace
}  // namespace vantaglide::testing
