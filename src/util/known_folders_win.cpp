// GetSystemWindowsDirectoryW, and Program Files as the system records it under HKLM (which only
// administrators can change), not %SystemRoot% and %ProgramFiles%.
#include <windows.h>

#include "util/known_folders.h"
#include "util/wide.h"

namespace vantaglide::known_folders {

std::string windows_folder() {
  wchar_t path[MAX_PATH] = {};
  const UINT length = GetSystemWindowsDirectoryW(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return R"(C:\Windows)";
  return wide::to_utf8_lossy(std::wstring_view(path, length));
}

std::string program_files_folder() {
  wchar_t path[MAX_PATH * 2] = {};
  DWORD bytes = sizeof(path);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                   L"ProgramFilesDir", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, path,
                   &bytes) != ERROR_SUCCESS ||
      path[0] == L'\0') {
    return R"(C:\Program Files)";
  }
  return wide::to_utf8_lossy(path);
}

}  // namespace vantaglide::known_folders
