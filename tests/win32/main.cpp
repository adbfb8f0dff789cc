// The Windows layer's test program. With a first argument of its own it is instead a helper
// process of the start-up tests:
//   --print-startup   prints what the program's own start-up code made of its command line and
//                     environment, one "name: value" line each, in UTF-8;
//   --console-parent  runs win32_console_child with a console of its own and no standard
//                     handles, then prints the console's first lines (what the child wrote).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "app/windows_command_line.h"
#include "util/environment.h"
#include "util/wide.h"
#include "win32/win32_support.h"

namespace {

void write_line(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

int print_startup() {
  for (const auto& arg : vantaglide::app::process_arguments()) write_line("arg: " + arg);
  for (const char* name : {"VANTAGLIDE_URL", "VANTAGLIDE_DATA"}) {
    const auto value = vantaglide::environment_variable(name);
    write_line(std::string(name) + ": " + (value ? *value : "(unset)"));
  }
  return 0;
}

int console_parent() {
  const HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
  FreeConsole();
  if (!AllocConsole()) return 1;
  SetStdHandle(STD_OUTPUT_HANDLE, report);  // AllocConsole took it over

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;  // all three none: like a program started from a shortcut
  PROCESS_INFORMATION process{};
  std::wstring command_line = L"win32_console_child.exe";
  const auto child = vantaglide::testing::sibling_program(L"win32_console_child.exe");
  if (!CreateProcessW(child.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return 1;
  }
  WaitForSingleObject(process.hProcess, 30000);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);

  const HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  for (SHORT row = 0; row < 3; ++row) {
    wchar_t text[80];
    DWORD n = 0;
    ReadConsoleOutputCharacterW(console, text, 80, COORD{0, row}, &n);
    std::wstring_view line(text, n);
    while (!line.empty() && line.back() == L' ') line.remove_suffix(1);
    write_line(vantaglide::wide::to_utf8_lossy(line));
  }
  CloseHandle(console);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = vantaglide::app::process_arguments();
  if (args.size() > 1 && args[1] == "--print-startup") return print_startup();
  if (args.size() > 1 && args[1] == "--console-parent") return console_parent();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
