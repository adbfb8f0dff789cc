// Child processes through CreateProcessW: the program by its full path (never looked up in
// the working folder or PATH), a command line quoted for the C runtime's parser, no console
// window, and the standard handles on the NUL device.
#include <windows.h>

#include <string>

#include "desktop/autostart.h"
#include "desktop/hidden_process.h"
#include "util/wide.h"
#include "util/win32.h"

namespace vantaglide::desktop {
namespace {

struct Started {
  win32::UniqueHandle process;
  win32::UniqueHandle thread;
};

Result<Started> start_hidden(std::string_view program, std::span<const std::string> args) {
  const std::wstring path = wide::from_utf8(program);
  // CreateProcessW may change the command line in place, so it gets a copy of its own.
  std::wstring line = wide::from_utf8(tray::command_line(program, args));

  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  win32::UniqueHandle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                              OPEN_EXISTING, 0, nullptr));
  if (!null_device) return std::unexpected(win32::last_error());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_device.get();
  startup.hStdOutput = null_device.get();
  startup.hStdError = null_device.get();
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &started)) {
    return std::unexpected(win32::last_error());
  }
  return Started{win32::UniqueHandle(started.hProcess), win32::UniqueHandle(started.hThread)};
}

class HiddenProcessRunner final : public ProcessRunner {
 public:
  Result<std::uint32_t> run_and_wait(std::string_view program,
                                     std::span<const std::string> args) override {
    auto child = start_hidden(program, args);
    if (!child) return std::unexpected(std::move(child.error()));
    if (WaitForSingleObject(child->process.get(), INFINITE) != WAIT_OBJECT_0) {
      return std::unexpected(win32::last_error().context("waiting for the program"));
    }
    DWORD status = 0;
    if (!GetExitCodeProcess(child->process.get(), &status)) {
      return std::unexpected(win32::last_error().context("reading the program's exit status"));
    }
    return static_cast<std::uint32_t>(status);
  }

  Result<void> start(std::string_view program, std::span<const std::string> args) override {
    auto child = start_hidden(program, args);
    if (!child) return std::unexpected(std::move(child.error()));
    return {};
  }
};

}  // namespace

std::unique_ptr<ProcessRunner> system_process_runner() {
  return std::make_unique<HiddenProcessRunner>();
}

}  // namespace vantaglide::desktop
