// The installer's and self-update's Windows sides against the real system: WinHTTP from a
// server on 127.0.0.1, CNG's SHA-256, CreateProcessW with quoted arguments, and the NSIS
// installer (built around a probe program) installed, found and uninstalled.
#include <windows.h>
// clang-format off: needs windows.h first.
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "support/http_server.h"
#include "support/temp_folder.h"
#include "updates/http_download.h"
#include "updates/sha256.h"
#include "util/files.h"
#include "util/hidden_process.h"
#include "util/wide.h"
#include "util/win32.h"
#include "win32_support.h"

namespace vantaglide {
namespace {

using namespace std::chrono_literals;

TEST(WinHttpDownload, ReadsBodiesWithinTheirLimit) {
  testing::LocalHttpServer server;
  auto http = updates::system_http_client();
  const std::string feed = R"({"version":"1.5.0"})";
  server.serve("/feed.json", feed);
  server.serve("/big", std::string(2000, 'x'));
  server.serve("/big-unannounced", std::string(200 * 1024, 'x'), 200, false);

  EXPECT_EQ(updates::download(*http, server.url("/feed.json"), updates::kDocumentLimit), feed);
  EXPECT_EQ(updates::download(*http, server.url("/missing"), 100).error(),
            "could not download " + server.url("/missing") + ": HTTP status 404");
  EXPECT_EQ(updates::download(*http, server.url("/big"), 1999).error(),
            "could not read " + server.url("/big") + ": the body is longer than 1999 bytes");
  EXPECT_EQ(updates::download(*http, server.url("/big-unannounced"), 100 * 1024).error(),
            "could not read " + server.url("/big-unannounced") +
                ": the body is longer than 102400 bytes");
  EXPECT_TRUE(updates::download(*http, "ftp://127.0.0.1/x", 100)
                  .error()
                  .message()
                  .starts_with("could not download ftp://127.0.0.1/x: "));
}

TEST(CngSha256, KnownDigests) {
  EXPECT_EQ(updates::sha256_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(updates::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HiddenProcess, ArgumentsArriveUnchangedAndTheExitStatusIsRead) {
  testing::TempFolder temp;
  auto runner = process::system_process_runner();
  ASSERT_TRUE(runner);
  const auto probe = files::path_to_utf8(testing::sibling_program(L"win32_update_probe.exe"));
  const auto out = files::path_to_utf8(temp / "args.txt");
  const std::vector<std::string> passed = {
      "-xf",
      R"(C:\Users\Dan O'Brien\AppData\Local\VantaGlide\driver\1.2.0\VantaGlideIdd.zip)",
      "",
      R"(say "hi")",
      R"(ends in a backslash\)",
      R"(Start-Process powershell -ArgumentList '-File "C:\Users\Dan O''Brien\install.ps1"')",
      "Zoë",
  };
  std::vector<std::string> args = {"arguments", out};
  args.insert(args.end(), passed.begin(), passed.end());
  auto status = runner->run_and_wait(probe, args);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(*status, 42u);
  std::string expected;
  for (const auto& a : passed) expected += a + "\n";
  EXPECT_EQ(testing::read_file(temp / "args.txt"), expected);

  // An inheritable handle of ours that the child is not meant to have stays ours.
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  const win32::UniqueHandle event(CreateEventW(&inheritable, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  const auto value = std::to_string(reinterpret_cast<std::uintptr_t>(event.get()));
  EXPECT_EQ(runner->run_and_wait(probe, std::vector<std::string>{"handle", value}), 0u);

  auto missing = runner->run_and_wait(R"(C:\nowhere\tar.exe)", args);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("(error "), std::string::npos) << missing.error();
}

// The elevated run goes through ShellExecuteExW's "runas" (Wine grants it without a prompt):
// the same arguments arrive, and the exit status is waited for.
TEST(HiddenProcess, AnElevatedRunGetsItsArgumentsAndItsExitStatusIsRead) {
  testing::TempFolder temp;
  auto runner = process::system_process_runner();
  const auto probe = files::path_to_utf8(testing::sibling_program(L"win32_update_probe.exe"));
  const auto out = files::path_to_utf8(temp / "args.txt");
  const std::vector<std::string> passed = {
      R"(C:\Users\Dan O'Brien\p.zip)",
      "",
      R"(say "hi")",
      R"(ends in a backslash\)",
      R"($p = 'C:\Program Files\VantaGlide'; if ($x) { exit 0 })",
      "Zoë"};
  std::vector<std::string> args = {"arguments", out};
  args.insert(args.end(), passed.begin(), passed.end());
  auto status = runner->run_elevated_and_wait(probe, args);
  ASSERT_TRUE(status.has_value()) << status.error();
  ASSERT_TRUE(status->has_value());
  EXPECT_EQ(**status, 42u);
  std::string expected;
  for (const auto& a : passed) expected += a + "\n";
  EXPECT_EQ(testing::read_file(temp / "args.txt"), expected);

  auto missing = runner->run_elevated_and_wait(R"(C:\nowhere\powershell.exe)", args);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("(error "), std::string::npos) << missing.error();
}

std::optional<std::wstring> install_location() {
  wchar_t value[MAX_PATH * 2] = {};
  DWORD bytes = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER,
                   LR"(Software\Microsoft\Windows\CurrentVersion\Uninstall\VantaGlide)",
                   L"InstallLocation", RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

std::filesystem::path start_menu_entry() {
  PWSTR programs = nullptr;
  std::filesystem::path entry;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Programs, 0, nullptr, &programs))) {
    entry = std::filesystem::path(programs) / L"VantaGlide.lnk";
  }
  CoTaskMemFree(programs);
  return entry;
}

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 150; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return condition();
}

TEST(Installer, InstallsPerUserSilentlyAndUninstalls) {
  testing::TempFolder profile;
  const auto folder = profile / "Programs" / "VantaGlide";
  const auto installer = files::path_to_utf8(testing::sibling_program(L"VantaGlideSetup-test.exe"));
  auto runner = process::system_process_runner();
  // /D= must come last and unquoted: the folder has no blanks.
  auto installed = runner->run_and_wait(
      installer, std::vector<std::string>{"/S", "/restart", "/D=" + files::path_to_utf8(folder)});
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(*installed, 0u);
  const auto program = folder / "bin" / "vantaglide-host.exe";
  EXPECT_TRUE(std::filesystem::exists(program));
  EXPECT_TRUE(std::filesystem::exists(folder / "uninstall.exe"));
  EXPECT_EQ(install_location(), folder.wstring());
  EXPECT_TRUE(std::filesystem::exists(start_menu_entry())) << start_menu_entry();
  // /restart started the installed program.
  EXPECT_TRUE(
      eventually([&] { return std::filesystem::exists(program.parent_path() / "started.txt"); }));
  std::filesystem::remove(program.parent_path() / "started.txt");

  // The installed copy knows it is installed; the build folder's copy does not.
  EXPECT_EQ(testing::run_and_capture(program, L"vantaglide-host.exe installation"), "installed\n");
  EXPECT_EQ(testing::run_and_capture(testing::sibling_program(L"win32_update_probe.exe"),
                                     L"win32_update_probe.exe installation"),
            "not installed\n");

  auto removed = runner->run_and_wait(files::path_to_utf8(folder / "uninstall.exe"),
                                      std::vector<std::string>{"/S"});
  ASSERT_TRUE(removed.has_value()) << removed.error();
  // The uninstaller copies itself away and finishes a moment later.
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(folder); }));
  EXPECT_EQ(install_location(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(start_menu_entry()));
}

// The installed program started in its tray mode: the probe opens the agent's tray window.
class RunningAgent {
 public:
  explicit RunningAgent(const std::filesystem::path& program) {
    std::wstring command = L"\"" + program.wstring() + L"\" tray";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &startup, &info)) {
      CloseHandle(info.hThread);
      process_.reset(info.hProcess);
    }
  }
  ~RunningAgent() {
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.get(), 1);
    }
  }
  RunningAgent(const RunningAgent&) = delete;
  RunningAgent& operator=(const RunningAgent&) = delete;

  bool window_up() const {
    return process_ &&
           eventually([] { return FindWindowW(L"VantaGlideTrayWindow", nullptr) != nullptr; });
  }
  bool ended() const { return WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }

 private:
  win32::UniqueHandle process_;
};

// An update while the agent runs: the installer closes its window, waits for it to stop,
// replaces the files and starts it again; the uninstaller closes it and removes everything.
TEST(Installer, StopsARunningAgentToUpdateOrRemoveIt) {
  testing::TempFolder profile;
  const auto folder = profile / "Programs" / "VantaGlide";
  const auto installer = files::path_to_utf8(testing::sibling_program(L"VantaGlideSetup-test.exe"));
  auto runner = process::system_process_runner();
  const std::vector<std::string> silently = {"/S", "/D=" + files::path_to_utf8(folder)};
  ASSERT_EQ(runner->run_and_wait(installer, silently), 0u);
  const auto bin = folder / "bin";
  // No agent ran, so a plain installation starts none.
  EXPECT_FALSE(std::filesystem::exists(bin / "started.txt"));

  {
    RunningAgent agent(bin / "vantaglide-host.exe");
    ASSERT_TRUE(agent.window_up());
    std::filesystem::create_directories(folder / "lib" / "gstreamer-1.0");
    std::ofstream(folder / "lib" / "gstreamer-1.0" / "dropped.dll") << "old";
    ASSERT_EQ(runner->run_and_wait(installer, silently), 0u);
    // It had stopped on its own terms before the files were touched.
    EXPECT_TRUE(agent.ended());
    EXPECT_EQ(testing::read_file(bin / "closed.txt"), "closed");
    EXPECT_FALSE(std::filesystem::exists(folder / "lib" / "gstreamer-1.0" / "dropped.dll"));
    EXPECT_TRUE(std::filesystem::exists(bin / "vantaglide-host.exe"));
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(bin / "started.txt"); }));
  }

  RunningAgent agent(bin / "vantaglide-host.exe");
  ASSERT_TRUE(agent.window_up());
  ASSERT_EQ(runner->run_and_wait(files::path_to_utf8(folder / "uninstall.exe"),
                                 std::vector<std::string>{"/S"}),
            0u);
  EXPECT_TRUE(eventually([&] { return agent.ended() && !std::filesystem::exists(folder); }));
  EXPECT_EQ(install_location(), std::nullopt);
}

}  // namespace
}  // namespace vantaglide
