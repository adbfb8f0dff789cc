// The Windows start-up steps: the parent's console for a GUI-subsystem program, per-monitor DPI
// awareness, and the shipped GStreamer kept away from other installations.
#include <windows.h>
// clang-format off: needs windows.h first.
#include <shellscalingapi.h>
// clang-format on

#include <cstdio>
#include <string>

#include "app/platform.h"
#include "util/log.h"
#include "util/wide.h"
#include "util/win32.h"

namespace vantaglide::app::platform {
namespace {

spdlog::logger& logger() { return log::get("vantaglide_host::agent"); }

}  // namespace

void attach_parent_console() {
  // Redirected output (a pipe, a file) is already valid and stays where the caller put it.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  // "Access denied" means a console is attached already (Wine hands a GUI child its parent's
  // console): that one is written to just the same.
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return;
  const HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  SetStdHandle(STD_OUTPUT_HANDLE, console);
  SetStdHandle(STD_ERROR_HANDLE, console);
  // The C runtime bound stdout and stderr at start, when a GUI program has no console; point
  // them (and with them std::cout and the log sink) at it too. This works with the UCRT of a
  // native build; the older msvcrt refuses to reopen a stream it never opened.
  std::freopen("CONOUT$", "w", stdout);
  std::freopen("CONOUT$", "w", stderr);
}

void set_dpi_awareness() { SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE); }

void use_own_gstreamer(const std::filesystem::path& data_folder) {
  // Another installation's plugins, scanner, registry and GIO modules; GStreamer reads the _1_0
  // names before the plain ones. The scanner goes too, though GStreamer on Windows scans
  // in-process.
  for (const wchar_t* name : {L"GST_PLUGIN_PATH", L"GST_PLUGIN_PATH_1_0", L"GST_PLUGIN_SYSTEM_PATH",
                              L"GST_PLUGIN_SCANNER", L"GST_PLUGIN_SCANNER_1_0", L"GST_REGISTRY",
                              L"GIO_MODULE_DIR", L"GIO_EXTRA_MODULES"}) {
    SetEnvironmentVariableW(name, nullptr);
  }
  // GLib reads the environment with GetEnvironmentVariableW, so UTF-16 paths arrive whole.
  const auto plugins = own_plugin_folder(win32::executable_path());
  if (plugins.empty()) {
    logger().warn("own GStreamer plugin folder unknown; plugins of other installations may load");
  } else {
    SetEnvironmentVariableW(L"GST_PLUGIN_SYSTEM_PATH_1_0", plugins.c_str());
  }
  SetEnvironmentVariableW(L"GST_REGISTRY_1_0", (data_folder / L"gstreamer-registry.bin").c_str());
}

std::filesystem::path own_plugin_folder(const std::filesystem::path& executable) {
  const std::wstring& text = executable.native();
  if (text.empty()) return {};
  const auto slash = text.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"." : text.substr(0, slash);
  // The system's own resolution rather than lexically_normal(): libstdc++ 12 drops the first
  // backslash of a \\server\share or \\?\ path.
  return win32::full_path(folder + L"\\..\\lib\\gstreamer-1.0");
}

}  // namespace vantaglide::app::platform
