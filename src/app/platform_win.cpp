// The Windows start-up steps: the parent's console for a GUI-subsystem program, and
// per-monitor DPI awareness.
#include <windows.h>
// clang-format off: needs windows.h first.
#include <shellscalingapi.h>
// clang-format on

#include <cstdio>

#include "app/platform.h"

namespace vantaglide::app::platform {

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

}  // namespace vantaglide::app::platform
