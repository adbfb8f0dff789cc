// Child processes through CreateProcessW: the program by its full path (never looked up in
// the working folder or PATH), a command line quoted for the C runtime's parser, no console
// window, and the standard handles on the NUL device, the only handle the child inherits.
#include <windows.h>
// clang-format off: shellapi.h needs windows.h first.
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "util/hidden_process.h"
#include "util/wide.h"
#include "util/win32.h"

namespace vantaglide::process {
namespace {

struct Started {
  win32::UniqueHandle process;
  win32::UniqueHandle thread;
};

Result<Started> start_hidden(std::string_view program, std::span<const std::string> args) {
  const std::wstring path = wide::from_utf8(program);
  // CreateProcessW may change the command line in place, so it gets a copy of its own.
  std::wstring line = wide::from_utf8(command_line(program, args));

  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  win32::UniqueHandle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                              OPEN_EXISTING, 0, nullptr));
  if (!null_device) return std::unexpected(win32::last_error());

  // The child inherits the NUL handle and nothing else. Without the list it would get every
  // inheritable handle of this process, and a socket of ours could live on in an installer
  // that outlasts us. The list refers to `inherited` until it is deleted, so `inherited` is
  // declared before the list's owner and outlives it.
  HANDLE inherited = null_device.get();
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);  // only asks for the size
  std::vector<std::byte> list_memory(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  if (list_size == 0 || !InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) {
    return std::unexpected(win32::last_error());
  }
  const std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&DeleteProcThreadAttributeList)>
      attributes_owner(attributes, &DeleteProcThreadAttributeList);
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited,
                                 sizeof(inherited), nullptr, nullptr)) {
    return std::unexpected(win32::last_error());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inherited;
  startup.StartupInfo.hStdOutput = inherited;
  startup.StartupInfo.hStdError = inherited;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &started)) {
    return std::unexpected(win32::last_error());
  }
  return Started{win32::UniqueHandle(started.hProcess), win32::UniqueHandle(started.hThread)};
}

// This process's window of the class, or null (none given, or a command in a console).
HWND own_window(const wchar_t* window_class) {
  if (window_class == nullptr) return nullptr;
  for (HWND window = nullptr;
       (window = FindWindowExW(nullptr, window, window_class, nullptr)) != nullptr;) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == GetCurrentProcessId()) return window;
  }
  return nullptr;
}

Result<std::uint32_t> wait_for_exit(HANDLE process) {
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) {
    return std::unexpected(win32::last_error().context("waiting for the program"));
  }
  DWORD status = 0;
  if (!GetExitCodeProcess(process, &status)) {
    return std::unexpected(win32::last_error().context("reading the program's exit status"));
  }
  return static_cast<std::uint32_t>(status);
}

class HiddenProcessRunner final : public ProcessRunner {
 public:
  explicit HiddenProcessRunner(const wchar_t* owner_window_class)
      : owner_window_class_(owner_window_class) {}

  Result<std::uint32_t> run_and_wait(std::string_view program,
                                     std::span<const std::string> args) override {
    auto child = start_hidden(program, args);
    if (!child) return std::unexpected(std::move(child.error()));
    return wait_for_exit(child->process.get());
  }

  Result<std::optional<std::uint32_t>> run_elevated_and_wait(
      std::string_view program, std::span<const std::string> args) override {
    const std::wstring file = wide::from_utf8(program);
    const std::wstring parameters = wide::from_utf8(argument_line(args));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // NOCLOSEPROCESS: the process handle to wait on; NOASYNC: done before this call returns;
    // FLAG_NO_UI: failures come back as errors rather than boxes.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = own_window(owner_window_class_);
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    // ShellExecuteEx may hand the verb to a shell extension: COM first, as its page asks.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const BOOL started = ShellExecuteExW(&info);
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (!started) {
      if (error == ERROR_CANCELLED) return std::nullopt;  // the user said No
      return std::unexpected(win32::error_from_code(error));
    }
    if (info.hProcess == nullptr) return fail("the elevated program gave no process to wait for");
    const win32::UniqueHandle process(info.hProcess);
    auto status = wait_for_exit(process.get());
    if (!status) return std::unexpected(std::move(status.error()));
    return *status;
  }

  Result<void> start(std::string_view program, std::span<const std::string> args) override {
    auto child = start_hidden(program, args);
    if (!child) return std::unexpected(std::move(child.error()));
    return {};
  }

 private:
  const wchar_t* owner_window_class_;  // a string of static storage, or null
};

}  // namespace

std::unique_ptr<ProcessRunner> system_process_runner(const wchar_t* owner_window_class) {
  return std::make_unique<HiddenProcessRunner>(owner_window_class);
}

}  // namespace vantaglide::process
