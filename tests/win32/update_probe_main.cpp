// A small console program that the installer tests package in place of the agent (which cannot
// be built here) and that the process tests start:
//   installation            prints "installed" or "not installed", as the agent would judge it
//   arguments <file> ...    writes its arguments (after <file>) to <file>, one per line, and
//                           exits with status 42
//   handle <number>         exits with status 1 when that handle value is open here, else 0
//   tray                    opens a hidden window of the agent's tray class and, asked to close,
//                           takes a second to stop (as the agent winds down), writes "closed"
//                           beside itself and ends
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

namespace {

std::filesystem::path beside_this_program(const wchar_t* name) {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
  return std::filesystem::path(path).parent_path() / name;
}

LRESULT CALLBACK tray_window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CLOSE) {
    Sleep(1000);
    std::ofstream(beside_this_program(L"closed.txt")) << "closed";
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

int run_tray_window() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &tray_window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"VantaGlideTrayWindow";
  if (RegisterClassExW(&window_class) == 0) return 3;
  if (CreateWindowExW(0, window_class.lpszClassName, L"VantaGlide", WS_OVERLAPPED, 0, 0, 0, 0,
                      nullptr, nullptr, window_class.hInstance, nullptr) == nullptr) {
    return 3;
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

}  // namespace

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
  if (word == L"tray") return run_tray_window();
  if (argc == 1) {
    std::ofstream(beside_this_program(L"started.txt")) << "started";
    return 0;
  }
  return 2;
}
