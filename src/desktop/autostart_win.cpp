// `reg` and the executable's path through Windows. `reg` is started from the system folder by
// its full path, so no reg.exe planted beside the program or in the working folder runs in its
// place; its output goes to the NUL device.
#include <windows.h>

#include <string>

#include "desktop/autostart.h"
#include "util/wide.h"
#include "util/win32.h"

namespace vantaglide::tray {
namespace {

// GetModuleFileNameW and GetSystemDirectoryW into a buffer that grows until the text fits.
template <class Call>
std::wstring grown_text(Call call) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = call(text.data(), static_cast<DWORD>(text.size()));
    if (n == 0) return {};
    if (n < text.size()) {
      text.resize(n);
      return text;
    }
    text.resize(text.size() * 2);
  }
}

class Registry final : public AutostartPlatform {
 public:
  bool run_reg(const std::vector<std::string>& args) override {
    const std::wstring system =
        grown_text([](wchar_t* buffer, DWORD size) { return GetSystemDirectoryW(buffer, size); });
    if (system.empty()) return false;
    const std::wstring program = system + L"\\reg.exe";
    std::wstring line = wide::from_utf8(command_line("reg.exe", args));

    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    win32::UniqueHandle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                                OPEN_EXISTING, 0, nullptr));
    if (!null_device) return false;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_device.get();
    startup.hStdOutput = null_device.get();
    startup.hStdError = null_device.get();
    PROCESS_INFORMATION started{};
    // The command line must be writable: CreateProcessW may change it in place.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &started)) {
      return false;
    }
    const win32::UniqueHandle process(started.hProcess);
    const win32::UniqueHandle thread(started.hThread);
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return false;
    DWORD status = 1;
    return GetExitCodeProcess(process.get(), &status) && status == 0;
  }

  std::optional<std::string> executable_path() override {
    // A path cut short fills the whole buffer, which grown_text answers with more room.
    const std::wstring path = grown_text(
        [](wchar_t* buffer, DWORD size) { return GetModuleFileNameW(nullptr, buffer, size); });
    if (path.empty()) return std::nullopt;
    return wide::to_utf8(path);
  }
};

}  // namespace

std::unique_ptr<AutostartPlatform> system_autostart_platform() {
  return std::make_unique<Registry>();
}

}  // namespace vantaglide::tray
