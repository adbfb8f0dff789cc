// The display driver installer against a manifest and package served on 127.0.0.1, with the
// real downloads and hashes, a fake driver and child processes that stand in for the elevated
// PowerShell.
#include "updates/driver_installer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "fakes/fake_driver_api.h"
#include "fakes/fake_process_runner.h"
#include "fakes/fake_tray_shell.h"
#include "support/http_server.h"
#include "support/temp_folder.h"
#include "updates/sha256.h"
#include "util/files.h"
#include "util/text.h"

namespace vantaglide::driver_installer {
namespace {

using testing::Box;
using testing::ProcessRun;

const std::string kPackage = "PK\x03\x04 a driver package";

std::string manifest_text(std::string_view version, std::string_view url, std::string_view sha,
                          std::string_view more = "") {
  return fmt::format(R"({{"version":"{}","url":"{}","sha256":"{}"{}}})", version, url, sha, more);
}

TEST(Sha256, KnownDigestsInLowerCaseHex) {
  EXPECT_EQ(updates::sha256_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(updates::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class DriverInstallerTest : public ::testing::Test {
 protected:
  DriverInstallerTest() {
    server.serve("/driver.zip", kPackage);
    publish("1.2.0");
  }

  void publish(std::string_view version, std::string_view more = "") {
    server.serve("/driver-manifest.json", manifest_text(version, server.url("/driver.zip"),
                                                        *updates::sha256_hex(kPackage), more));
  }
  void record_version(std::string_view version) {
    testing::write_file(folder / "driver-version.txt", version);
  }
  std::filesystem::path working(std::string_view version) const {
    return folder / "driver" / version;
  }
  Manifest published() {
    auto m = fetch_manifest(services);
    EXPECT_TRUE(m.has_value());
    return *m;
  }

  // The elevated PowerShell leaves `result` (none: nothing) in the folder its command names
  // and exits with `status`.
  void script_writes(std::optional<std::string> result, std::uint32_t status = 0) {
    processes.act = [result, status](const ProcessRun& run) -> Result<std::uint32_t> {
      if (result) {
        testing::write_file(
            files::path_from_utf8(quoted_value(run.args.at(4), "$p")) / "result.json", *result);
      }
      return status;
    };
  }

  // A single-quoted value the command gives `name`, read back as PowerShell reads it: a doubled
  // quote is one quote.
  static std::string quoted_value(const std::string& command, std::string_view name) {
    const auto start = command.find(fmt::format("{} = '", name)) + name.size() + 4;
    std::string value;
    for (auto at = start; at < command.size(); ++at) {
      if (command[at] == '\'') {
        if (at + 1 < command.size() && command[at + 1] == '\'') {
          value += '\'';
          ++at;
          continue;
        }
        break;
      }
      value += command[at];
    }
    return value;
  }

  std::filesystem::path elevated_folder(std::string_view version) const {
    return admin / "driver" / version;
  }

  testing::LocalHttpServer server;
  testing::TempFolder temp;
  std::filesystem::path folder = temp / "VantaGlide";
  std::filesystem::path admin = temp / "Program Files" / "VantaGlide";
  std::unique_ptr<updates::HttpClient> http = updates::system_http_client();
  testing::FakeDriverApi driver;
  testing::FakeProcessRunner processes;
  DriverInstallerServices services{*http,
                                   driver,
                                   &processes,
                                   server.url("/driver-manifest.json"),
                                   folder,
                                   R"(C:\Windows)",
                                   files::path_to_utf8(admin)};
};

TEST_F(DriverInstallerTest, ManifestFieldsAndTheirFaults) {
  const std::string url = server.url("/driver.zip");
  auto m = parse_manifest(manifest_text("1.2.0", url, "AB12"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, (Manifest{"1.2.0", url, "AB12", false}));
  m = parse_manifest(manifest_text("1.2.0", url, "ab", R"(,"testSigned":true,"notes":[1])"));
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->test_signed);

  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"url":"u","sha256":"s"})", "\"version\" is missing"},
      {R"({"version":"1","sha256":"s"})", "\"url\" is missing"},
      {R"({"version":"1","url":"u"})", "\"sha256\" is missing"},
      {R"({"version":1,"url":"u","sha256":"s"})", "\"version\" is not a string"},
      {manifest_text("1", "u", "s", R"(,"testSigned":"yes")"),
       "\"testSigned\" is not true or false"},
      {manifest_text("1", "u", "s", R"(,"url":"v")"), "a field is given twice"},
      {"[]", "not a JSON object"},
      {"{", "not JSON (at byte 2)"},
      // The version becomes a folder name: nothing but dotted numbers.
      {manifest_text("..\\\\..\\\\x", "u", "s"), "\"version\" is not a dotted version number"},
      {manifest_text("1.0/../..", "u", "s"), "\"version\" is not a dotted version number"},
      {manifest_text("", "u", "s"), "\"version\" is not a dotted version number"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_manifest(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), "the driver manifest is not valid: " + c.error) << c.text;
  }
}

TEST_F(DriverInstallerTest, DownloadsFailWithTheAddressAndTheirLimits) {
  const std::string manifest_url = server.url("/driver-manifest.json");
  server.serve("/driver-manifest.json", std::string(64 * 1024, ' ') + "x", 200, false);
  EXPECT_EQ(fetch_manifest(services).error(),
            "could not read " + manifest_url + ": the body is longer than 65536 bytes");
  server.serve("/driver-manifest.json", std::string(64 * 1024 + 1, ' '));
  EXPECT_EQ(fetch_manifest(services).error(),
            "could not read " + manifest_url + ": the body is longer than 65536 bytes");
  server.serve("/driver-manifest.json", "gone", 404);
  EXPECT_EQ(fetch_manifest(services).error(),
            "could not download " + manifest_url + ": HTTP status 404");

  // A manifest of exactly 64 KiB is read.
  std::string padded = manifest_text("1.2.0", "u", "s");
  padded.insert(1, std::string(64 * 1024 - padded.size(), ' '));
  server.serve("/driver-manifest.json", padded);
  EXPECT_TRUE(fetch_manifest(services).has_value());

  const std::string package_url = server.url("/big.zip");
  server.serve("/big.zip", std::string(64 * 1024 * 1024 + 1, 'z'), 200, false);
  EXPECT_EQ(install_driver(services, {"1.2.0", package_url, "00", false}).error(),
            "could not read " + package_url + ": the body is longer than 67108864 bytes");
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(DriverInstallerTest, CheckOutcomes) {
  struct Case {
    bool present;
    std::optional<std::string> recorded;
    std::string published;
    bool up_to_date;
  };
  const Case cases[] = {
      {true, "1.2.0", "1.2", true},     {true, "1.9", "1.10", false},
      {true, " 1.10\n", "1.9", true},   {true, std::nullopt, "1.0", false},
      {false, "1.2.0", "1.2.0", false}, {true, "", "1.0", false},
  };
  for (const auto& c : cases) {
    driver.present = c.present;
    std::filesystem::remove(folder / "driver-version.txt");
    if (c.recorded) record_version(*c.recorded);
    publish(c.published);
    auto check = check_driver(services);
    ASSERT_TRUE(check.has_value()) << c.published;
    EXPECT_EQ(std::holds_alternative<UpToDate>(*check), c.up_to_date) << c.published;
    if (!c.up_to_date) {
      EXPECT_EQ(std::get<Available>(*check).manifest.version, c.published);
    }
  }
  server.serve("/driver-manifest.json", "{}");
  EXPECT_EQ(check_driver(services).error(),
            "the driver manifest is not valid: \"version\" is missing");
}

TEST_F(DriverInstallerTest, InstallRunsOneElevatedStepInTheAdministratorsFolder) {
  publish("1.2.0");
  // A checksum in capitals is the same checksum.
  auto manifest = published();
  for (char& c : manifest.sha256) c = static_cast<char>(std::toupper(c));
  driver.present = true;  // the script installed it
  script_writes("\xEF\xBB\xBF{\"ok\":true}");

  auto installed = install_driver(services, manifest);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(*installed,
            "Display driver 1.2.0 is installed. Choose \"Extend\" in the VantaGlide tray menu.");
  EXPECT_EQ(testing::read_file(folder / "driver-version.txt"), "1.2.0");

  const auto zip = files::path_to_utf8(working("1.2.0") / "VantaGlideIdd.zip");
  EXPECT_EQ(testing::read_file(working("1.2.0") / "VantaGlideIdd.zip"), kPackage);
  // Nothing unpacks or runs from the user's folder: one elevated PowerShell does it all in P.
  ASSERT_EQ(processes.runs.size(), 1u);
  EXPECT_TRUE(processes.runs[0].elevated);
  EXPECT_EQ(processes.runs[0].program,
            R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)");
  const ElevatedStep step{zip, files::path_to_utf8(elevated_folder("1.2.0")),
                          *updates::sha256_hex(kPackage), R"(C:\Windows)"};
  EXPECT_EQ(processes.runs[0].args,
            (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                      elevated_command(step)}));
}

// The elevated command reads the user's folder once, to copy the package from it; the check,
// the unpacking and the script come after the copy and use only P; every value is quoted.
TEST(ElevatedCommand, ChecksTheCopyInTheAdministratorsFolderBeforeAnythingRuns) {
  const ElevatedStep step{R"(C:\Users\Dan O'Brien\AppData\Local\VantaGlide\driver\1.2.0\p.zip)",
                          R"(C:\Program Files\VantaGlide\driver\1.2.0)", std::string(64, 'a'),
                          R"(C:\Windows)"};
  const auto command = elevated_command(step);
  const auto at = [&](std::string_view text) {
    const auto found = command.find(text);
    EXPECT_NE(found, std::string::npos) << text << " in " << command;
    return found;
  };
  EXPECT_EQ(command.find("O'B"), std::string::npos) << command;
  const auto user = at(R"([IO.File]::Copy('C:\Users\Dan O''Brien\AppData\Local\VantaGlide\)"
                       R"(driver\1.2.0\p.zip', $z))");
  EXPECT_EQ(command.find("Users", user + 30), std::string::npos) << command;
  EXPECT_LT(at(R"($p = 'C:\Program Files\VantaGlide\driver\1.2.0')"), at("Remove-Item"));
  EXPECT_LT(at("Remove-Item -LiteralPath $p -Recurse"), at("CreateDirectory($p)"));
  EXPECT_LT(at("CreateDirectory($p)"), user);
  const auto check =
      at("(Get-FileHash -LiteralPath $z -Algorithm SHA256).Hash -ne '" + std::string(64, 'a') +
         "') { Set-Content -LiteralPath $r -Value " + R"('{"ok":false,"code":-1,)");
  EXPECT_LT(user, check);
  const auto tar = at(R"(& (Join-Path $s 'System32\tar.exe') -xf $z -C $p)");
  EXPECT_LT(check, tar);
  const auto script = at(R"(& (Join-Path $s 'System32\WindowsPowerShell\v1.0\powershell.exe') )"
                         R"(-NoProfile -ExecutionPolicy Bypass -File (Join-Path $p 'install.ps1') )"
                         R"(-Package $p -ResultFile $r)");
  EXPECT_LT(at(R"("code":-2,)"), script);
  EXPECT_LT(tar, script);
  EXPECT_TRUE(command.starts_with("$ErrorActionPreference = 'Stop'; ")) << command;
}

TEST_F(DriverInstallerTest, AnApostropheInTheFolderReachesTheElevatedStepDoubled) {
  folder = temp / "Dan O'Brien" / "VantaGlide";
  services.folder = folder;
  script_writes(R"({"ok":true})");
  ASSERT_TRUE(install_driver(services, published()).has_value());
  const auto& command = processes.runs.at(0).args.at(4);
  EXPECT_NE(command.find("Dan O''Brien"), std::string::npos) << command;
  EXPECT_EQ(command.find("Dan O'B"), std::string::npos) << command;
}

TEST_F(DriverInstallerTest, InstallFailures) {
  const std::string test_signing =
      "Windows is not in test-signing mode, so it will not load this test-signed driver.\n\n"
      "Enable test signing.\n\nTo allow it, run \"bcdedit /set testsigning on\" as administrator "
      "(Secure Boot must be off), restart, then choose Install display driver again.";
  struct Case {
    std::string name;
    std::optional<std::string> result;
    std::uint32_t status;
    std::string error;
    bool consent = true;
  };
  const std::string no_result = "The installer did not report a result. Nothing was changed.";
  const Case cases[] = {
      {"declined", R"({"ok":true})", 0,
       "Windows did not grant administrator permission, so the driver was not installed.", false},
      // The elevated step stopped at an error: what result.json holds is an earlier run's.
      {"step failed", R"({"ok":true})", 1, no_result},
      {"no result", std::nullopt, 0, no_result},
      {"copy changed", R"({"ok":false,"code":-1,"message":"changed"})", 0,
       "The downloaded driver did not match its checksum, so it was not installed."},
      {"unpacking", R"({"ok":false,"code":-2,"message":"unpacked"})", 0,
       "Could not unpack the downloaded driver."},
      {"code 3", R"({"ok":false,"code":3,"message":"Enable test signing."})", 0, test_signing},
      {"other code", R"({"ok":false,"code":7,"message":"Device busy."})", 0,
       "The driver could not be installed (code 7): Device busy."},
      {"defaults", R"({"ok":false})", 0, "The driver could not be installed (code 0): "},
      {"unreadable", R"({"ok":"yes"})", 0,
       "unreadable installer result: \"ok\" is not true or false"},
      {"code too big", R"({"ok":false,"code":2147483648})", 0,
       "unreadable installer result: \"code\" is not a 32-bit whole number"},
  };
  record_version("1.0");
  for (const auto& c : cases) {
    std::filesystem::remove_all(admin);
    script_writes(c.result, c.status);
    processes.consent = c.consent;
    processes.runs.clear();
    auto installed = install_driver(services, published());
    ASSERT_FALSE(installed.has_value()) << c.name;
    EXPECT_EQ(installed.error(), c.error) << c.name;
    EXPECT_EQ(processes.runs.size(), 1u) << c.name;
    EXPECT_EQ(testing::read_file(folder / "driver-version.txt"), "1.0") << c.name;
  }

  // PowerShell does not start.
  processes.consent = true;
  processes.act = [](const ProcessRun&) -> Result<std::uint32_t> {
    return fail("The system cannot find the file specified. (error 2)");
  };
  EXPECT_EQ(install_driver(services, published()).error(),
            "could not start the installer: The system cannot find the file specified. (error 2)");
}

TEST_F(DriverInstallerTest, AChecksumMismatchWritesNothing) {
  auto manifest = published();
  manifest.sha256 = std::string(64, '0');
  EXPECT_EQ(install_driver(services, manifest).error(),
            "The downloaded driver did not match its checksum, so it was not installed.");
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(processes.runs.empty());
}

TEST_F(DriverInstallerTest, WithoutWindowsTheInstallStopsAfterSavingThePackage) {
  services.processes = nullptr;
  auto installed = install_driver(services, published());
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), "the driver package is saved in " +
                                   files::path_to_utf8(working("1.2.0")) +
                                   ", but installing the display driver needs Windows");
  EXPECT_EQ(testing::read_file(working("1.2.0") / "VantaGlideIdd.zip"), kPackage);
  EXPECT_FALSE(std::filesystem::exists(folder / "driver-version.txt"));
}

TEST_F(DriverInstallerTest, TrayActionBoxes) {
  const std::string title = "VantaGlide display driver";
  // Up to date.
  driver.present = true;
  record_version("1.2.0");
  testing::FakeMessageBoxes boxes;
  EXPECT_FALSE(run_driver_action(services, boxes));
  EXPECT_EQ(boxes.shown, (std::vector<Box>{{title, "Your display driver is up to date."}}));

  // Newer and test-signed, present: "Update", the note, and No installs nothing.
  boxes = {};
  publish("1.3", R"(,"testSigned":true)");
  EXPECT_FALSE(run_driver_action(services, boxes));
  EXPECT_EQ(boxes.asked,
            (std::vector<Box>{{title,
                               "Update the VantaGlide display driver (version 1.3)?\n\nWindows "
                               "will ask for administrator permission once.\n\nThis is a "
                               "test-signed build: Windows only loads it when test-signing mode "
                               "is on."}}));
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_TRUE(processes.runs.empty());

  // Absent: "Install", no note; Yes installs and tells the outcome.
  boxes = {};
  boxes.answer = true;
  driver.present = false;
  publish("1.3");
  script_writes(R"({"ok":true})");
  EXPECT_TRUE(run_driver_action(services, boxes));
  EXPECT_EQ(boxes.asked.at(0).text,
            "Install the VantaGlide display driver (version 1.3)?\n\nWindows will ask for "
            "administrator permission once.");
  EXPECT_EQ(boxes.shown, (std::vector<Box>{{title,
                                            "Display driver 1.3 is installed. Choose \"Extend\" "
                                            "in the VantaGlide tray menu."}}));

  // The manifest cannot be fetched.
  boxes = {};
  server.serve("/driver-manifest.json", "", 500);
  EXPECT_FALSE(run_driver_action(services, boxes));
  EXPECT_EQ(
      boxes.shown,
      (std::vector<Box>{{title, "Could not look for the display driver: could not download " +
                                    server.url("/driver-manifest.json") + ": HTTP status 500"}}));
}

TEST_F(DriverInstallerTest, TheScheduledLookFindsANewerDriverOnlyWhileOneIsPresent) {
  record_version("1.2.0");
  publish("1.3");
  driver.present = false;
  EXPECT_FALSE(newer_driver_published(services));
  EXPECT_TRUE(server.requests().empty());  // without a driver there is nothing to update
  driver.present = true;
  EXPECT_TRUE(newer_driver_published(services));
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/driver-manifest.json"});

  // Up to date, or a manifest that cannot be read, is no news.
  for (auto manifest : {manifest_text("1.2", "u", "s"), std::string("oops")}) {
    server.serve("/driver-manifest.json", manifest);
    EXPECT_FALSE(newer_driver_published(services)) << manifest;
  }
}

TEST_F(DriverInstallerTest, CommandLinePrintsTheExactLines) {
  auto run = [&](std::vector<std::string> args) {
    std::ostringstream out;
    auto ran = run_driver_command(args, services, out);
    return std::pair{out.str(), ran ? std::string() : ran.error().message()};
  };
  driver.present = true;
  EXPECT_EQ(run({"check"}),
            std::pair(std::string("Available: display driver 1.2.0 (installed: none).\n"),
                      std::string()));
  record_version("1.1");
  EXPECT_EQ(run({"check"}).first, "Available: display driver 1.2.0 (installed: 1.1).\n");
  record_version("1.2.0\n");
  EXPECT_EQ(run({"check"}).first, "The display driver is up to date (1.2.0).\n");

  // The same version is installed again when asked.
  script_writes(R"({"ok":false,"code":5,"message":"No."})");
  EXPECT_EQ(run({"install", "extra"}),
            std::pair(std::string("Installing display driver 1.2.0 (Windows will ask for "
                                  "administrator permission)...\n"),
                      std::string("The driver could not be installed (code 5): No.")));
  script_writes(R"({"ok":true})");
  EXPECT_EQ(run({"install"}).first,
            "Installing display driver 1.2.0 (Windows will ask for administrator permission)...\n"
            "Display driver 1.2.0 is installed. Choose \"Extend\" in the VantaGlide tray menu.\n");

  for (auto args : std::vector<std::vector<std::string>>{{}, {"Check"}, {"remove"}}) {
    EXPECT_EQ(run(args), std::pair(std::string(), std::string("usage: vantaglide-host driver "
                                                              "check|install")));
  }
  server.serve("/driver-manifest.json", "[1]");
  EXPECT_EQ(run({"install"}).second, "the driver manifest is not valid: not a JSON object");
}

}  // namespace
}  // namespace vantaglide::driver_installer
