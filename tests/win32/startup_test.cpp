// What the program's start-up gets from Windows: its arguments and environment as UTF-8, its
// data folder and files under UTF-16 paths, its console, DPI awareness and thread names.
#include <windows.h>
// clang-format off: needs windows.h first.
#include <shellscalingapi.h>
// clang-format on

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <deque>
#include <filesystem>
#include <sstream>
#include <thread>

#include "app/data_folder.h"
#include "app/platform.h"
#include "app/power_api.h"
#include "app/windows_command_line.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "util/environment.h"
#include "util/files.h"
#include "util/log.h"
#include "util/thread_name.h"
#include "util/wide.h"
#include "util/win32.h"
#include "win32/win32_support.h"

namespace vantaglide {
namespace {

using testing::ScopedVariable;

const std::wstring kLoneSurrogate(1, static_cast<wchar_t>(0xD800));

TEST(Environment, ReadsValuesAsUtf8) {
  struct Case {
    const char* what;
    std::optional<std::wstring> value;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"non-ASCII", L"https://zo\u00eb.example/\u8eca", "https://zo\xc3\xab.example/\xe8\xbb\x8a"},
      {"beyond the BMP", L"\U0001F697", "\xf0\x9f\x9a\x97"},
      {"empty is a value", L"", ""},
      {"long", std::wstring(5000, L'x'), std::string(5000, 'x')},
      {"unset", std::nullopt, std::nullopt},
      {"unpaired surrogate is unset", L"abc" + kLoneSurrogate, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedVariable variable(L"VANTAGLIDE_TEST_VALUE", c.value);
    EXPECT_EQ(environment_variable("VANTAGLIDE_TEST_VALUE"), c.expected);
  }
}

TEST(CommandLine, SplitsByWindowsRulesIntoUtf8) {
  struct Case {
    std::wstring line;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {L"vantaglide-host.exe --monitor \"\u00c9cran 2\" --pair",
       {"vantaglide-host.exe", "--monitor",
        "\xc3\x89"
        "cran 2",
        "--pair"}},
      {L"\"C:\\Program Files\\VantaGlide\\vantaglide-host.exe\" --bitrate=8000k",
       {"C:\\Program Files\\VantaGlide\\vantaglide-host.exe", "--bitrate=8000k"}},
      {L"host.exe a\\\\\"b c\" \"\"", {"host.exe", "a\\b c", ""}},
      {L"host.exe x" + kLoneSurrogate + L"y", {"host.exe", "x\xef\xbf\xbdy"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::split_command_line(c.line), c.args) << wide::to_utf8_lossy(c.line);
  }
}

// A real process start: the child prints what its own start-up code read.
TEST(ProcessStart, NonAsciiArgumentsAndEnvironmentReachTheProgram) {
  ScopedVariable url(L"VANTAGLIDE_URL", L"https://zo\u00eb.example");
  ScopedVariable data(L"VANTAGLIDE_DATA", L"C:\\data" + kLoneSurrogate);
  const auto self = testing::sibling_program(L"win32_tests.exe");
  auto output = testing::run_and_capture(
      self, L"win32_tests.exe --print-startup \"\u00c9cran \U0001F697\" --monitor=\u8eca");
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(*output,
            "arg: win32_tests.exe\n"
            "arg: --print-startup\n"
            "arg: \xc3\x89"
            "cran \xf0\x9f\x9a\x97\n"
            "arg: --monitor=\xe8\xbb\x8a\n"
            "VANTAGLIDE_URL: https://zo\xc3\xab.example\n"
            "VANTAGLIDE_DATA: (unset)\n");
}

// The data folder under a LOCALAPPDATA with letters outside any ANSI code page: created,
// written and read through UTF-16 paths.
TEST(DataFolder, WorksUnderANonAsciiLocalAppData) {
  testing::TempFolder temp;
  const std::wstring base = temp.path().wstring() + L"\\Zo\u00eb \u8eca \U0001F697";
  ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
  ScopedVariable data(L"VANTAGLIDE_DATA", std::nullopt);
  ScopedVariable local(L"LOCALAPPDATA", base);

  const auto folder = app::data_folder();
  EXPECT_EQ(folder.wstring(), base + L"\\VantaGlide");
  ASSERT_TRUE(files::create_folders(folder).has_value());
  const auto key = folder / "host.key";
  ASSERT_TRUE(files::write_atomic(key, "first", files::Access::OwnerOnly).has_value());
  ASSERT_TRUE(files::write_atomic(key, "second \xe8\xbb\x8a").has_value());  // replaces it
  EXPECT_EQ(files::read_text(key), "second \xe8\xbb\x8a");
  EXPECT_NE(GetFileAttributesW((base + L"\\VantaGlide\\host.key").c_str()),
            INVALID_FILE_ATTRIBUTES);
  // Nothing but the file itself is left behind.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++entries;
    EXPECT_EQ(entry.path().filename(), "host.key");
  }
  EXPECT_EQ(entries, 1);
}

// The log file under a user folder outside any ANSI code page: written through its UTF-16
// path, readable by another program (Notepad, a mail attachment) while the agent holds it, and
// moved aside by size.
TEST(LogFile, WorksUnderANonAsciiFolderAndCanBeReadWhileOpen) {
  testing::TempFolder temp;
  const auto folder = temp.path() / L"Zo\u00eb \u8eca" / "VantaGlide" / "logs";
  std::ostringstream console;
  log::configure(log::Filter::parse(""), std::make_shared<spdlog::sinks::ostream_sink_mt>(console));
  ASSERT_TRUE(log::add_log_file(folder, {.bytes = 2000, .files = 1}));
  log::get("vantaglide_host::test_file").info("first line \xe8\xbb\x8a");

  const auto path = folder / log::kLogFileName;
  const HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
  char buffer[512] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(reader, buffer, sizeof buffer - 1, &read, nullptr));
  CloseHandle(reader);
  EXPECT_NE(std::string_view(buffer, read).find("first line \xe8\xbb\x8a\n"), std::string::npos)
      << std::string_view(buffer, read);

  for (int i = 0; i < 40; ++i) log::get("vantaglide_host::test_file").info("line {}", i);
  log::configure(log::Filter::parse(""), std::make_shared<spdlog::sinks::null_sink_mt>());
  EXPECT_TRUE(std::filesystem::exists(folder / "vantaglide-host.1.log"));
  EXPECT_FALSE(std::filesystem::exists(folder / "vantaglide-host.2.log"));
  EXPECT_NE(files::read_text(path)->find("line 39\n"), std::string::npos);
  EXPECT_NE(console.str().find("line 39\n"), std::string::npos);
}

// The request to stay awake is made and cleared on the power object's own thread, which ends
// with it. Whether the PC then stays awake only a real PC can show.
TEST(KeepAwake, RequestsGoThroughAndTheThreadEnds) {
  testing::LogCapture log;
  {
    auto power = app::system_power_api();
    power->keep_awake(true);
    power->keep_awake(false);
    power->keep_awake(true);
  }
  EXPECT_FALSE(log.has("could not")) << log.text();
}

TEST(AtomicWrite, FailureCarriesThePathAndTheSystemsMessage) {
  testing::TempFolder temp;
  const auto target = temp.path() / L"missing \u00e9" / "cars.txt";
  auto written = files::write_atomic(target, "car1\n");
  ASSERT_FALSE(written.has_value());
  const auto message = written.error().message();
  EXPECT_TRUE(message.starts_with(files::path_to_utf8(target.parent_path()))) << message;
  EXPECT_TRUE(message.ends_with("(error 3)")) << message;  // ERROR_PATH_NOT_FOUND
}

// A scanner's handle on the target (shared for reading and writing, not for deletion) makes
// the move over it fail: one let go within the second is waited for, one held on fails with
// the system's error and leaves no temporary behind.
TEST(AtomicWrite, WaitsForAScannerToLetGoOfTheTarget) {
  testing::TempFolder temp;
  const auto target = temp.path() / "cars.txt";
  ASSERT_TRUE(files::write_atomic(target, "car1\n").has_value());
  auto open_like_a_scanner = [&] {
    return win32::UniqueHandle(CreateFileW(target.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  };

  auto scanner = open_like_a_scanner();
  ASSERT_TRUE(scanner);
  std::thread let_go([&] {
    Sleep(300);
    scanner.reset();
  });
  auto written = files::write_atomic(target, "car1\ncar2\n");
  let_go.join();
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(files::read_text(target), "car1\ncar2\n");

  scanner = open_like_a_scanner();
  ASSERT_TRUE(scanner);
  written = files::write_atomic(target, "car3\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().message().ends_with("(error 5)")) << written.error();
  scanner.reset();
  EXPECT_EQ(files::read_text(target), "car1\ncar2\n");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(temp.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1);  // the temporary went
}

TEST(ThreadName, IsSetAsTheThreadsDescription) {
  using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  auto get = reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  ASSERT_NE(get, nullptr);
  std::wstring description;
  std::thread([&] {
    set_current_thread_name("vantaglide-encode \xe2\x9c\x93");
    PWSTR text = nullptr;
    if (SUCCEEDED(get(GetCurrentThread(), &text))) {
      description = text;
      LocalFree(text);
    }
  }).join();
  EXPECT_EQ(description, L"vantaglide-encode \u2713");
}

TEST(Dpi, ProcessBecomesPerMonitorAware) {
  app::platform::set_dpi_awareness();
  PROCESS_DPI_AWARENESS awareness = PROCESS_DPI_UNAWARE;
  ASSERT_EQ(GetProcessDpiAwareness(nullptr, &awareness), S_OK);
  EXPECT_EQ(awareness, PROCESS_PER_MONITOR_DPI_AWARE);
}

std::optional<std::wstring> variable(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

// Another GStreamer installation's variables never reach ours: its plugins, scanner, registry
// and GIO modules are gone, and the plugin and registry variables that win are ours.
TEST(OwnGStreamer, ReplacesAnotherInstallationsVariables) {
  const wchar_t* foreign[] = {L"GST_PLUGIN_PATH",        L"GST_PLUGIN_PATH_1_0",
                              L"GST_PLUGIN_SYSTEM_PATH", L"GST_PLUGIN_SCANNER",
                              L"GST_PLUGIN_SCANNER_1_0", L"GST_REGISTRY",
                              L"GIO_MODULE_DIR",         L"GIO_EXTRA_MODULES"};
  std::deque<ScopedVariable> set;
  for (const wchar_t* name : foreign) set.emplace_back(name, L"C:\\Other\\gstreamer");
  ScopedVariable system_path(L"GST_PLUGIN_SYSTEM_PATH_1_0", L"C:\\Other\\lib\\gstreamer-1.0");
  ScopedVariable registry(L"GST_REGISTRY_1_0", L"C:\\Other\\registry.bin");
  testing::TempFolder temp;
  const auto data = temp.path() / L"Zo\u00eb \u8eca";

  app::platform::use_own_gstreamer(data);

  for (const wchar_t* name : foreign) {
    EXPECT_EQ(variable(name), std::nullopt) << wide::to_utf8_lossy(name);
  }
  const auto self = testing::sibling_program(L"win32_tests.exe");
  EXPECT_EQ(variable(L"GST_PLUGIN_SYSTEM_PATH_1_0"),
            (self.parent_path().parent_path() / L"lib" / L"gstreamer-1.0").wstring());
  EXPECT_EQ(variable(L"GST_REGISTRY_1_0"), (data / L"gstreamer-registry.bin").wstring());
}

TEST(OwnGStreamer, PluginFolderIsBesideTheBinFolder) {
  struct Case {
    std::wstring executable;
    std::wstring plugins;
  };
  const Case cases[] = {
      {L"C:\\Program Files\\VantaGlide\\bin\\vantaglide-host.exe",
       L"C:\\Program Files\\VantaGlide\\lib\\gstreamer-1.0"},
      {L"C:\\Users\\Zo\u00eb\\\u8eca\\bin\\vantaglide-host.exe",
       L"C:\\Users\\Zo\u00eb\\\u8eca\\lib\\gstreamer-1.0"},
      {L"C:/VantaGlide/bin/vantaglide-host.exe", L"C:\\VantaGlide\\lib\\gstreamer-1.0"},
      // Network shares and \\?\ paths keep their leading backslashes.
      {L"\\\\server\\share\\VantaGlide\\bin\\vantaglide-host.exe",
       L"\\\\server\\share\\VantaGlide\\lib\\gstreamer-1.0"},
      {L"\\\\?\\C:\\VantaGlide\\bin\\vantaglide-host.exe",
       L"\\\\?\\C:\\VantaGlide\\lib\\gstreamer-1.0"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::platform::own_plugin_folder(c.executable).wstring(), c.plugins)
        << wide::to_utf8_lossy(c.executable);
  }
}

// A GUI-subsystem program whose output is redirected keeps it: the console step leaves a valid
// standard output alone.
TEST(Console, RedirectedOutputStaysRedirected) {
  const auto child = testing::sibling_program(L"win32_console_child.exe");
  auto output = testing::run_and_capture(child, L"win32_console_child.exe");
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(*output, "agent output on stdout\r\nagent output on stderr\r\n");
}

// Started with no standard handles from a process that has a console, it writes there.
TEST(Console, OutputWithoutHandlesGoesToTheParentsConsole) {
  const auto self = testing::sibling_program(L"win32_tests.exe");
  auto output = testing::run_and_capture(self, L"win32_tests.exe --console-parent");
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(*output, "agent output on stdout\nagent output on stderr\n\n");
}

}  // namespace
}  // namespace vantaglide
