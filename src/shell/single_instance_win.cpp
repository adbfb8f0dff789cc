#include <windows.h>

#include "shell/single_instance.h"

namespace vantaglide::tray {

bool acquire_single_instance(const std::filesystem::path&) {
  // Local\ scopes the name to this logon session, so each logged-on user has an agent.
  // The handle is never closed: the mutex lives as long as the process, and Windows
  // releases it however the process ends.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, L"Local\\VantaGlideHostAgent");
  // Any other failure lets the agent start.
  return !(mutex != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS);
}

bool show_running_agent() {
  const HWND window = ::FindWindowW(kTrayWindowClass, nullptr);
  const UINT message = ::RegisterWindowMessageW(kShowStatusMessage);
  return window != nullptr && message != 0 && ::PostMessageW(window, message, 0, 0) != FALSE;
}

}  // namespace vantaglide::tray
