// The environment as Windows keeps it, in UTF-16: read with GetEnvironmentVariableW, so a
// value is never squeezed through the ANSI code page on its way to us.
#include <windows.h>

#include <string>

#include "util/environment.h"
#include "util/wide.h"

namespace vantaglide {

std::optional<std::string> environment_variable(std::string_view name) {
  const auto wide_name = wide::from_utf8(name);
  std::wstring value(64, L'\0');
  for (;;) {
    // 0 is both "not set" and "set to the empty text"; only the last error tells them apart.
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() != ERROR_SUCCESS) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(n);  // too small: n is the size needed, terminator included
  }
  return wide::to_utf8(value);
}

}  // namespace vantaglide
