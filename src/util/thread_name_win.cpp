#include <windows.h>

#include "util/thread_name.h"
#include "util/wide.h"

namespace vantaglide {
namespace {

// SetThreadDescription exists from Windows 10 1607 on, and Debian's mingw-w64 headers do not
// declare it: looked up at run time, its absence only costs the debugger its label.
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE thread, PCWSTR description);

SetThreadDescriptionFn set_thread_description() {
  static const auto fn = [] {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    return kernel32 ? reinterpret_cast<SetThreadDescriptionFn>(
                          reinterpret_cast<void*>(GetProcAddress(kernel32, "SetThreadDescription")))
                    : nullptr;
  }();
  return fn;
}

}  // namespace

void set_current_thread_name(std::string_view name) {
  if (auto set = set_thread_description()) set(GetCurrentThread(), wide::from_utf8(name).c_str());
}

}  // namespace vantaglide
