#include "win32/win32_support.h"

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "util/win32.h"

namespace vantaglide::testing {

ScopedVariable::ScopedVariable(std::wstring name, std::optional<std::wstring> value)
    : name_(std::move(name)) {
  SetLastError(ERROR_SUCCESS);
  const DWORD n = GetEnvironmentVariableW(name_.c_str(), nullptr, 0);
  if (n > 0) {
    std::wstring old(n, L'\0');
    old.resize(GetEnvironmentVariableW(name_.c_str(), old.data(), n));
    old_ = std::move(old);
  } else if (GetLastError() == ERROR_SUCCESS) {
    old_ = std::wstring();
  }
  SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
}

ScopedVariable::~ScopedVariable() {
  SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr);
}

std::filesystem::path sibling_program(const wchar_t* file_name) {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);
  }
  return std::filesystem::path(self).parent_path() / file_name;
}

std::optional<std::string> run_and_capture(const std::filesystem::path& program,
                                           std::wstring command_line) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return std::nullopt;
  win32::UniqueHandle reader(read_end);
  win32::UniqueHandle writer(write_end);
  SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = writer.get();
  startup.hStdError = writer.get();
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    // Said here, since the caller only sees that nothing came back.
    std::fprintf(stderr, "CreateProcessW %ls: %s\n", program.c_str(),
                 win32::last_error().message().c_str());
    return std::nullopt;
  }
  win32::UniqueHandle process_handle(process.hProcess);
  win32::UniqueHandle thread_handle(process.hThread);
  writer.reset();  // the child holds the only write end now: the pipe ends when the child does

  std::string output;
  std::thread drain([&] {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(reader.get(), buffer, sizeof(buffer), &n, nullptr) && n > 0) {
      output.append(buffer, n);
    }
  });
  const bool ended = WaitForSingleObject(process_handle.get(), 30000) == WAIT_OBJECT_0;
  if (!ended) {
    std::fprintf(stderr, "%ls did not end within 30 s\n", program.c_str());
    TerminateProcess(process_handle.get(), 1);
  }
  drain.join();
  if (!ended) return std::nullopt;
  return output;
}

}  // namespace vantaglide::testing
