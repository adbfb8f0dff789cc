// The installation as the installer recorded it: the InstallLocation of the program's uninstall
// entry under HKCU, compared with the running executable's folder.
#include <windows.h>

#include <string>

#include "updates/installer_framework.h"
#include "util/wide.h"
#include "util/win32.h"

namespace vantaglide::updater {
namespace {

constexpr wchar_t kUninstallKey[] =
    LR"(Software\Microsoft\Windows\CurrentVersion\Uninstall\VantaGlide)";

std::optional<std::wstring> recorded_folder() {
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation", RRF_RT_REG_SZ, nullptr,
                   nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring folder(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(folder.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation", RRF_RT_REG_SZ, nullptr,
                   folder.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  folder.resize(wcsnlen(folder.c_str(), folder.size()));
  return folder;
}

}  // namespace

std::optional<std::filesystem::path> find_system_installation() {
  const auto folder = recorded_folder();
  const std::wstring executable = win32::executable_path();
  if (!folder || executable.empty()) return std::nullopt;
  if (!is_installed_copy(wide::to_utf8_lossy(executable), wide::to_utf8_lossy(*folder))) {
    return std::nullopt;
  }
  return std::filesystem::path(*folder);
}

}  // namespace vantaglide::updater
