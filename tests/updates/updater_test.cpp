// Self-update: the check-and-apply routine and the tray's manual check over a scripted update
// manager, and the installer framework's manager against a signed feed and installer
// served on 127.0.0.1.
#include "updates/updater.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <deque>
#include <thread>

#include "fakes/fake_process_runner.h"
#include "fakes/fake_tray_shell.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "updates/installer_framework.h"
#include "updates/sha256.h"
#include "util/base64.h"
#include "util/files.h"

namespace vantaglide::updater {
namespace {

using testing::Box;
using namespace std::chrono_literals;

class ScriptedManager : public UpdateManager {
 public:
  std::string current_version() override { return "1.4.2"; }
  std::optional<std::string> update_pending_restart() override { return pending; }
  Result<std::optional<AvailableUpdate>> check_for_updates() override {
    calls.push_back("check");
    return feed;
  }
  Result<void> download_update(const AvailableUpdate& update) override {
    calls.push_back("download " + update.version);
    return download;
  }
  Result<void> apply_updates_and_restart(std::string_view version) override {
    calls.push_back("apply " + std::string(version) +
                    " streaming=" + std::to_string(status ? status->current().streaming_cars : 0));
    return apply;
  }

  std::optional<std::string> pending;
  Result<std::optional<AvailableUpdate>> feed = std::optional<AvailableUpdate>();
  Result<void> download;
  Result<void> apply;
  std::vector<std::string> calls;
  const control::StatusBoard* status = nullptr;
};

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() { manager.status = &status; }

  Result<void> check() {
    return check_and_apply(
        manager, [this](std::string_view m) { notes.emplace_back(m); }, context());
  }
  UpdateContext context() { return {status, queue_.first}; }
  std::vector<control::HostCommand> reports() {
    std::vector<control::HostCommand> all;
    while (auto r = queue_.second.try_pop()) all.push_back(std::move(*r));
    return all;
  }

  ScriptedManager manager;
  control::StatusBoard status;
  std::pair<control::CommandSender, control::CommandReceiver> queue_ =
      make_queue<control::HostCommand>();
  std::vector<std::string> notes;
};

TEST_F(UpdaterTest, UpToDateSaysSoAndAppliesNothing) {
  EXPECT_TRUE(check().has_value());
  EXPECT_EQ(notes, std::vector<std::string>{"VantaGlide 1.4.2 is up to date."});
  EXPECT_EQ(manager.calls, std::vector<std::string>{"check"});
}

TEST_F(UpdaterTest, AnAvailableUpdateIsDownloadedAndAppliedAndTheAgentStops) {
  manager.feed = std::optional(AvailableUpdate{"1.5.0", "u", "s"});
  EXPECT_TRUE(check().has_value());
  EXPECT_EQ(notes, std::vector<std::string>{"Installing VantaGlide 1.5.0 and restarting…"});
  EXPECT_EQ(manager.calls,
            (std::vector<std::string>{"check", "download 1.5.0", "apply 1.5.0 streaming=0"}));
  // The installer waits for this process: the agent stops as Quit stops it.
  EXPECT_EQ(reports(), std::vector<control::HostCommand>{control::Quit{}});

  // An installer that cannot start, feed and download failures end the routine with their
  // error, and the agent goes on.
  manager.apply = fail("could not start the update: refused");
  EXPECT_EQ(check().error(), "could not start the update: refused");
  manager.calls.clear();
  manager.download = fail("could not read u: cut short");
  EXPECT_EQ(check().error(), "could not read u: cut short");
  manager.feed = fail("could not download f: refused");
  EXPECT_EQ(check().error(), "could not download f: refused");
  EXPECT_TRUE(reports().empty());
}

TEST_F(UpdaterTest, APendingUpdateIsAppliedWithoutAskingTheFeed) {
  manager.pending = "1.5.0";
  EXPECT_TRUE(check().has_value());
  EXPECT_EQ(manager.calls, std::vector<std::string>{"apply 1.5.0 streaming=0"});
}

TEST_F(UpdaterTest, WaitsWhileACarStreamsThenRestarts) {
  manager.pending = "1.5.0";
  status.update([](control::HostStatus& s) { s.streaming_cars = 2; });
  std::thread agent([&] {
    // The agent publishes each stream's end; the update waits for the last one.
    std::vector<control::HostCommand> reported;
    while (reported.empty()) {
      std::this_thread::sleep_for(5ms);
      reported = reports();
    }
    EXPECT_EQ(reported, std::vector<control::HostCommand>{control::UpdatePending{"1.5.0"}});
    status.update([](control::HostStatus& s) { s.streaming_cars = 1; });
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(manager.calls.empty());
    status.update([](control::HostStatus& s) { s.streaming_cars = 0; });
  });
  EXPECT_TRUE(check().has_value());
  agent.join();
  EXPECT_EQ(notes,
            std::vector<std::string>{
                "VantaGlide 1.5.0 is downloaded and will install when no car is streaming."});
  EXPECT_EQ(manager.calls, std::vector<std::string>{"apply 1.5.0 streaming=0"});
}

TEST_F(UpdaterTest, ChecksFromTheTrayTellEveryOutcomeAndScheduledOnesOnlyLog) {
  const std::string title = "VantaGlide updates";
  bool installed = true;
  UpdaterServices services{
      [&](const std::string& feed_url) -> Result<std::unique_ptr<UpdateManager>> {
        EXPECT_EQ(feed_url, "https://feed.test/feed.json");
        if (!installed) return fail("this copy was not installed through the installer");
        auto m = std::make_unique<ScriptedManager>();
        m->feed = fail("could not download https://feed.test/feed.json: refused");
        return m;
      },
      "https://feed.test/feed.json"};
  testing::FakeMessageBoxes boxes;
  testing::LogCapture log;
  run_update_check(services, &boxes, context());
  run_update_check(services, nullptr, context());
  installed = false;
  run_update_check(services, &boxes, context());
  run_update_check(services, nullptr, context());
  tell_check_running(boxes);

  EXPECT_EQ(boxes.shown,
            (std::vector<Box>{
                {title,
                 "Could not check for updates: could not download https://feed.test/feed.json: "
                 "refused"},
                {title, "Updates are only available in the installed version of VantaGlide."},
                {title, "An update check is already running. Try again in a moment."},
            }));
  EXPECT_EQ(log.count("WARN vantaglide_host::updater: update check failed: could not download "
                      "https://feed.test/feed.json: refused"),
            2u);
}

TEST_F(UpdaterTest, ACopyOutsideTheInstallationLogsThatUpdatesAreOff) {
  testing::LogCapture log;
  UpdaterServices services{[](const std::string&) -> Result<std::unique_ptr<UpdateManager>> {
                             return fail("this copy was not installed through the installer");
                           },
                           ""};
  EXPECT_FALSE(updates_enabled(services));
  EXPECT_TRUE(log.has(
      "INFO vantaglide_host::updater: not installed through the installer: automatic updates "
      "are off"));
}

TEST(InstalledCopy, TheExecutableMustSitInTheRecordedFoldersBin) {
  struct Case {
    const char* exe;
    const char* folder;
    bool installed;
  };
  const Case cases[] = {
      {R"(C:\Users\Ann\AppData\Local\Programs\VantaGlide\bin\vantaglide-host.exe)",
       R"(C:\Users\Ann\AppData\Local\Programs\VantaGlide)", true},
      {R"(c:\users\ann\appdata\local\programs\vantaglide\BIN\VANTAGLIDE-HOST.EXE)",
       R"(C:\Users\Ann\AppData\Local\Programs\VantaGlide\)", true},
      {R"(C:/Users/Ann/AppData/Local/Programs/VantaGlide/bin/vantaglide-host.exe)",
       R"(C:\Users\Ann\AppData\Local\Programs\VantaGlide)", true},
      {R"(C:\Users\Ann\AppData\Local\Programs\VantaGlide\vantaglide-host.exe)",
       R"(C:\Users\Ann\AppData\Local\Programs\VantaGlide)", false},
      {R"(C:\src\vantaglide\build\vantaglide-host.exe)",
       R"(C:\Users\Ann\AppData\Local\Programs\VantaGlide)", false},
      {R"(C:\Users\Ann\AppData\Local\Programs\VantaGlide\updates\vantaglide-host.exe)",
       R"(C:\Users\Ann\AppData\Local\Programs\VantaGlide)", false},
      {R"(C:\Users\Ann\AppData\Local\Programs\VantaGlide2\vantaglide-host.exe)",
       R"(C:\Users\Ann\AppData\Local\Programs\VantaGlide)", false},
      {R"(C:\x\vantaglide-host.exe)", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_installed_copy(c.exe, c.folder), c.installed) << c.exe;
}

// The tests' publisher key: the Ed25519 key of 32 bytes of 7 as its seed. Its secret half
// lives only here; the fixture below was signed with it by web/tools/sign-update-feed.mjs.
constexpr std::string_view kTestPublicKey = "6kpsY-KcUgq-9VB7Ey7F-ZVHdq6-vnuSQh7qaRRG0iw";

std::string sign_with(std::string_view bytes, unsigned char seed_byte) {
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed;
  seed.fill(seed_byte);
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk;
  EXPECT_GE(sodium_init(), 0);
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  std::array<std::uint8_t, crypto_sign_BYTES> sig;
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), sk.data());
  return base64::encode_url(sig);
}
std::string sign(std::string_view bytes) { return sign_with(bytes, 7); }

TEST(FeedSignature, TheSigningToolsSignatureHoldsForExactlyItsBytes) {
  const std::string feed =
      R"({"version":"1.5.0","url":"https://downloads.test/VantaGlideSetup-1.5.0.exe",)"
      R"("sha256":"9b8db510ef42b8ed54a3712636fda55a4f8cfcd5493e20b74ab00cd4f3979f2d"})";
  const std::string sig =
      "MRHJbHpCd30VVF3r1pZ4wxhG147Go0hkYCpMIpc2JkhC8VQKHkw9yyoohSn003oh3EFEhAPNqIFNGr6merykDQ\n";
  EXPECT_TRUE(verify_feed_signature(feed, sig, kTestPublicKey).has_value());
  EXPECT_EQ(sign(feed) + "\n", sig);  // libsodium and Node's crypto sign alike

  struct Case {
    std::string feed, sig, key, error;
  };
  std::string changed = feed;
  changed[changed.find("1.5.0")] = '9';
  const Case cases[] = {
      {changed, sig, std::string(kTestPublicKey),
       "its signature does not match the publisher's key"},
      {feed + "\n", sig, std::string(kTestPublicKey),
       "its signature does not match the publisher's key"},
      {feed, sign_with(feed, 8), std::string(kTestPublicKey),
       "its signature does not match the publisher's key"},
      {feed, sig.substr(0, 80), std::string(kTestPublicKey), "its signature is not readable"},
      {feed, "", std::string(kTestPublicKey), "its signature is not readable"},
      {feed, sig, "", "this build has no key to check the feed's signature with"},
      {feed, sig, std::string(kTestPublicKey.substr(0, 40)),
       "this build's key for the feed's signature is not an Ed25519 public key"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_feed_signature(c.feed, c.sig, c.key).error(), c.error) << c.feed << c.sig;
  }
}

// The framework's own manager: feed, download, pending update and apply.
class FrameworkTest : public ::testing::Test {
 protected:
  FrameworkTest() {
    server.serve("/setup.exe", kInstaller);
    serve_feed("1.5.0", *updates::sha256_hex(kInstaller));
  }
  void serve_feed(std::string_view version, std::string_view sha) {
    serve_signed(fmt::format(R"({{"version":"{}","url":"{}","sha256":"{}"}})", version,
                             server.url("/setup.exe"), sha));
  }
  void serve_signed(const std::string& body) {
    server.serve("/feed.json", body);
    server.serve("/feed.json.sig", sign(body));
  }
  std::unique_ptr<UpdateManager> manager() {
    auto built = build_update_manager(server.url("/feed.json"), services);
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
  }

  const std::string kInstaller = std::string("MZ\0\x90 an installer", 17);
  testing::LocalHttpServer server;
  testing::TempFolder installation;
  std::unique_ptr<updates::HttpClient> http = updates::system_http_client();
  testing::FakeProcessRunner processes;
  FrameworkServices services{*http, &processes, [this] { return installation.path(); }, "1.4.2",
                             std::string(kTestPublicKey)};
};

TEST_F(FrameworkTest, ACopyOutsideTheInstallationHasNoManager) {
  services.find_installation = [] { return std::nullopt; };
  EXPECT_EQ(build_update_manager(server.url("/feed.json"), services).error(),
            "this copy was not installed through the installer");
}

TEST_F(FrameworkTest, CheckDownloadAndApply) {
  auto m = manager();
  EXPECT_EQ(m->current_version(), "1.4.2");
  EXPECT_EQ(m->update_pending_restart(), std::nullopt);
  auto update = m->check_for_updates();
  ASSERT_TRUE(update.has_value()) << update.error();
  ASSERT_TRUE(update->has_value());
  EXPECT_EQ((*update)->version, "1.5.0");

  // A checksum that does not match keeps nothing.
  auto wrong = **update;
  wrong.sha256 = std::string(64, 'a');
  EXPECT_EQ(m->download_update(wrong).error(),
            "the installer of version 1.5.0 did not match its checksum");
  EXPECT_EQ(m->update_pending_restart(), std::nullopt);

  // Capitals are the same checksum.
  auto upper = **update;
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(c));
  ASSERT_TRUE(m->download_update(upper).has_value());
  EXPECT_EQ(m->update_pending_restart(), "1.5.0");
  EXPECT_EQ(manager()->update_pending_restart(), "1.5.0");  // a later manager finds it too

  const auto setup = installation / "updates" / "VantaGlideSetup-1.5.0.exe";
  EXPECT_EQ(testing::read_file(setup), kInstaller);
  EXPECT_TRUE(m->apply_updates_and_restart("1.5.0").has_value());
  ASSERT_EQ(processes.runs.size(), 1u);
  EXPECT_EQ(processes.runs[0].program, files::path_to_utf8(setup));
  EXPECT_EQ(processes.runs[0].args, (std::vector<std::string>{"/S", "/restart"}));
  EXPECT_FALSE(processes.runs[0].waited);

  // A damaged installer is no longer pending.
  testing::write_file(setup, "MZ damaged");
  EXPECT_EQ(m->update_pending_restart(), std::nullopt);
}

TEST_F(FrameworkTest, FeedAnswers) {
  serve_feed("1.4.2", "00");
  auto update = manager()->check_for_updates();
  ASSERT_TRUE(update.has_value());
  EXPECT_FALSE(update->has_value());  // the same version is not newer

  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {R"({"version":"1.5","url":"u"})", "the update feed is not valid: \"sha256\" is missing"},
      {R"({"version":"1.5","version":"1.6","url":"u","sha256":"s"})",
       "the update feed is not valid: a field is given twice"},
      {R"({"version":"1.5/../..","url":"u","sha256":"s"})",
       "the update feed is not valid: \"version\" is not a dotted version number"},
  };
  for (const auto& c : cases) {
    serve_signed(c.body);
    EXPECT_EQ(manager()->check_for_updates().error(), c.error);
  }
  server.serve("/feed.json", std::string(64 * 1024 + 1, ' '));
  EXPECT_EQ(manager()->check_for_updates().error(),
            "could not read " + server.url("/feed.json") + ": the body is longer than 65536 bytes");
  auto empty = build_update_manager("", services);
  EXPECT_TRUE((*empty)->check_for_updates().error().message().starts_with("could not download : "));
}

TEST_F(FrameworkTest, AFeedWithoutItsPublishersSignatureIsRefusedAndNothingIsDownloaded) {
  const std::string feed = fmt::format(R"({{"version":"1.5.0","url":"{}","sha256":"{}"}})",
                                       server.url("/setup.exe"), *updates::sha256_hex(kInstaller));
  struct Case {
    std::optional<std::string> signature;  // nullopt: no signature beside the feed
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt,
       "the update feed was refused: its signature could not be read: could not "
       "download " +
           server.url("/feed.json.sig") + ": HTTP status 404"},
      {sign_with(feed, 8),
       "the update feed was refused: its signature does not match the "
       "publisher's key"},
      {sign(feed + " "),
       "the update feed was refused: its signature does not match the "
       "publisher's key"},
  };
  for (const auto& c : cases) {
    server.serve("/feed.json", feed);
    server.serve("/feed.json.sig", c.signature.value_or(""), c.signature ? 200 : 404);
    EXPECT_EQ(manager()->check_for_updates().error(), c.error);
  }
  // From the tray the refusal is told in a box, from the schedule in the log; nothing runs.
  server.serve("/feed.json.sig", sign_with(feed, 8));
  UpdaterServices updater{
      [this](const std::string& url) { return build_update_manager(url, services); },
      server.url("/feed.json")};
  control::StatusBoard status;
  auto queue = make_queue<control::HostCommand>();
  testing::FakeMessageBoxes boxes;
  testing::LogCapture log;
  run_update_check(updater, &boxes, {status, queue.first});
  run_update_check(updater, nullptr, {status, queue.first});
  const std::string refused =
      "the update feed was refused: its signature does not match the publisher's key";
  EXPECT_EQ(boxes.shown,
            (std::vector<Box>{{"VantaGlide updates", "Could not check for updates: " + refused}}));
  EXPECT_EQ(log.count("WARN vantaglide_host::updater: update check failed: " + refused), 2u);
  EXPECT_TRUE(processes.runs.empty());
  EXPECT_FALSE(queue.second.try_pop().has_value());

  // A build without the publisher's key trusts no feed, however it is signed.
  serve_signed(feed);
  services.feed_public_key.clear();
  EXPECT_EQ(
      manager()->check_for_updates().error(),
      "the update feed was refused: this build has no key to check the feed's signature with");
  EXPECT_FALSE(std::filesystem::exists(installation / "updates"));
}

TEST_F(FrameworkTest, StartupForgetsAnAppliedUpdateAndSpotsHooks) {
  auto m = manager();
  ASSERT_TRUE(m->download_update(**m->check_for_updates()).has_value());
  EXPECT_FALSE(run_installer_startup({"vantaglide-host.exe"}, services));
  EXPECT_EQ(m->update_pending_restart(), "1.5.0");  // still newer than 1.4.2

  services.current_version = "1.5.0";  // the update ran
  EXPECT_TRUE(run_installer_startup({"vantaglide-host.exe", "--installer-updated"}, services));
  EXPECT_FALSE(std::filesystem::exists(installation / "updates" / "VantaGlideSetup-1.5.0.exe"));
  EXPECT_FALSE(std::filesystem::exists(installation / "updates" / "pending.json"));
  EXPECT_FALSE(run_installer_startup({"vantaglide-host.exe", "--pair"}, services));
}

}  // namespace
}  // namespace vantaglide::updater
