// The built program, run as a user would run it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>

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

TEST_F(ProgramTest, VersionPrintsTheVersionAndEnds) {
  for (auto args :
       std::vector<std::vector<std::string>>{{"--version"}, {"--no-tray", "--version"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("vantaglide-host [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << r.out;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(std::filesystem::exists(data_ / "host.key"));
}

TEST_F(ProgramTest, BadOptionValuesEndWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--no-tray", "--bitrate", "12Mbps"}, "error: bad bitrate '12mbps' (try 12M or 8000k)\n"},
      {{"--no-tray", "--bitrate=0"}, "error: bitrate must be positive\n"},
      {{"--no-tray", "--bitrate", "99999999999999999999"},
       "error: bitrate '99999999999999999999' is out of range (at most 4294967295k)\n"},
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

// Every value is checked before the data folder is touched: a bad one writes nothing, not
// even a --display that came before it.
TEST_F(ProgramTest, ABadValueWritesNothing) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"--no-tray", "--display", " Extend ", "--encoder", "gpu"},
           {"--no-tray", "--display=MIRROR", "--bitrate", "-1"},
           {"--no-tray", "--display=sideways"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 2) << args[2];
    EXPECT_TRUE(std::filesystem::is_empty(data_.path())) << args[2];
  }
  auto r = run({"--no-tray", "--display", " Extend ", "--bitrate", "8M"});
  EXPECT_EQ(read_file(data_ / "display-mode.txt"), "extend");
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
    EXPECT_EQ(agent.wait(10s), 0) << agent.stderr_text();
  }
}

// Each problem of the data folder names the file and what to do about it.
TEST_F(ProgramTest, UnusableIdentityOrAllowListStopsStartUp) {
  const std::string key = (data_ / "host.key").string(), cars = (data_ / "cars.txt").string();
  auto not_a_key = [&](const std::string& reason) {
    return "identity: " + key + " is not a host key (" + reason +
           "); move it away to make a new identity (the car pairings then need a new code)\n";
  };
  struct Case {
    std::function<void()> damage;
    std::string err;
  };
  const Case cases[] = {
      {[&] { write_file(key, ""); }, not_a_key("bad key length")},
      {[&] { write_file(key, "not base64 at all!"); },
       not_a_key("invalid URL-safe base64 without padding")},
      {[&] { write_file(key, "AAAA"); }, not_a_key("bad key length")},  // too short
      {[&] { std::filesystem::create_directory(key); },
       "identity: " + key + ": this is a folder where a file belongs; move it away\n"},
      {[&] { std::filesystem::create_directory(cars); },
       "allow-list: " + cars + ": this is a folder where a file belongs; move it away\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(key);
    std::filesystem::remove_all(cars);
    c.damage();
    auto r = run({"--no-tray"});
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }

  std::filesystem::remove_all(key);
  std::filesystem::remove_all(cars);
  write_file(cars, "car\xff\n");
  auto r = run({"--no-tray"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(r.err.starts_with("allow-list: ")) << r.err;
  EXPECT_EQ(r.out.find("host id:"), std::string::npos);
}

// A key that others can read is closed to them, with a warning; ignored words are named.
TEST_F(ProgramTest, StartUpSaysWhatItChangedOrIgnored) {
  {
    ChildProcess agent({host_binary(), "--no-tray"}, env());
    ASSERT_TRUE(agent.wait_for_stdout("host id: ", 10s));
  }
  const auto key = data_ / "host.key";
  std::filesystem::permissions(
      key, std::filesystem::perms::group_read | std::filesystem::perms::others_read,
      std::filesystem::perm_options::add);
  auto e = env();
  e["VANTAGLIDE_URL"] = "ftp://127.0.0.1:9";
  ChildProcess agent({host_binary(), "--no-tray", "lst", "--bitrate"}, e);
  ASSERT_TRUE(agent.wait_for_stdout("host id: ", 10s));
  for (const std::string& line : std::vector<std::string>{
           " WARN vantaglide_host::agent: ignoring unknown argument 'lst'\n",
           " WARN vantaglide_host::agent: ignoring '--bitrate' without a value (for example "
           "--bitrate 12M)\n",
           " ERROR vantaglide_host::agent: VANTAGLIDE_URL 'ftp://127.0.0.1:9' is not a server "
           "address: use https://host[:port] (or http://, wss://, ws://)\n",
           " WARN vantaglide_host::agent: " + key.string() +
               " could be read by other users; it is now readable by you alone\n"}) {
    EXPECT_TRUE(agent.wait_for_stdout(line, 10s)) << line << agent.stdout_text();
  }
  EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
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

// The agent started from the Run key or the Start menu has no console: its lines go to a file
// in the data folder as well. Console runs that may run side by side write no file.
TEST_F(ProgramTest, TheTrayAgentAlsoLogsToAFileInTheDataFolder) {
  TempFolder runtime;
  auto e = env();
  e["XDG_RUNTIME_DIR"] = runtime.path().string();
  const auto file = data_ / "logs" / "vantaglide-host.log";
  for (auto mode : {"--no-tray", "--pair"}) {
    ChildProcess other({host_binary(), mode}, e);
    EXPECT_TRUE(other.wait_for_stdout("host id: ", 10s)) << mode << other.stderr_text();
    other.send_signal(SIGTERM);
    EXPECT_EQ(other.wait(10s), 0) << mode;
  }
  EXPECT_FALSE(std::filesystem::exists(file));

  const std::string line =
      "INFO vantaglide_host::agent: no tray on this platform; running without it";
  ChildProcess agent({host_binary()}, e);
  ASSERT_TRUE(agent.wait_for_stdout(line, 10s)) << agent.stdout_text() << agent.stderr_text();
  EXPECT_NE(read_file(file).find(line), std::string::npos) << read_file(file);
  agent.send_signal(SIGTERM);
  EXPECT_EQ(agent.wait(10s), 0);
  // The next start adds to the same file.
  const auto before = read_file(file);
  ChildProcess again({host_binary()}, e);
  ASSERT_TRUE(again.wait_for_stdout(line, 10s)) << again.stderr_text();
  again.send_signal(SIGTERM);
  EXPECT_EQ(again.wait(10s), 0);
  const auto after = read_file(file);
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_NE(after.find(line, before.size()), std::string::npos);
}

// The driver commands themselves are tested against a local manifest in the desktop tests;
// here only what needs no network: the usage.
TEST_F(ProgramTest, DriverCommandWithoutCheckOrInstallShowsItsUsage) {
  for (auto args : std::vector<std::vector<std::string>>{{"driver"}, {"driver", "remove"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "error: usage: vantaglide-host driver check|install\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(data_ / "host.key"));
}

}  // namespace
}  // namespace vantaglide::testing
