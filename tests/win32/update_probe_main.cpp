// A small console program that the installer tests package in place of the agent (which cannot
// be built here) and that the process tests start:
//   installation            prints "installed" or "not installed", as the agent would judge it
//   arguments <file> ...    writes its arguments (after <file>) to <file>, one per line, and
//                           exits with status 42
//   handle <number>         exits with status 1 when that handle value is open here, else 0
//   (nothing)               writes "started" beside itself, which is how the installer's
//                           /restart shows
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "updates/installer_framework.h"
#include "util/wide.h"

int wmain(int argc, wchar_t** argv) {
  using namespace vantaglide;
  const std::wstring word = argc > 1 ? argv[1] : L"";
  if (word == L"installation") {
    const std::string_view line =
        updater::find_system_installation() ? "installed\n" : "not installed\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
    return 0;
  }
  if (word == L"arguments" && argc > 2) {
    std::ofstream out(std::filesystem::path(argv[2]), std::ios::binary);
    for (int i = 3; i < argc; ++i) out << wide::to_utf8_lossy(argv[i]) << '\n';
    return 42;
  }
  if (word == L"handle" && argc > 2) {
    DWORD flags = 0;
    const auto value = static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10));
    return GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
  }
  if (argc == 1) {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
    std::ofstream(std::filesystem::path(path).parent_path() / "started.txt") << "started";
    return 0;
  }
  return 2;
}
