// Small helpers for the Windows sides of the seams: an owning handle, and Win32 error codes as
// our errors, carrying the code and the system's own message text. Windows code only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"

namespace vantaglide::win32 {

// Owns a kernel handle and closes it. Both null and INVALID_HANDLE_VALUE mean "none", since
// the Win32 calls disagree on which one they return for a failure.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE handle = nullptr) {
    if (*this) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// The system's text for a Win32 error code or an HRESULT, without its line break; empty when
// the system has none. With `module`, the text comes from that module's own message table
// (WinHTTP keeps its 12000-range texts in winhttp.dll).
std::string system_message(DWORD code, HMODULE module = nullptr);

// The system's text for a Win32 error code followed by the code, such as
// "Access is denied. (error 5)"; just "error 5" when the system has no text for it.
std::string error_message(DWORD code);

// The running executable's full path, the system folder (System32) and the Windows folder;
// empty when the system cannot say.
std::wstring executable_path();
std::wstring system_folder();
std::wstring windows_folder();

// `path` made absolute, with "." and ".." resolved as Windows does (GetFullPathNameW, which also
// keeps \\server\share and \\?\ prefixes whole); empty when the system cannot say.
std::wstring full_path(const std::wstring& path);

// The calling thread's last Win32 error as an Error.
Error last_error();
inline Error error_from_code(DWORD code) { return Error(error_message(code)); }

}  // namespace vantaglide::win32
