// A GUI-subsystem program, like the agent, that only takes the agent's console step and then
// writes one line to its standard output handle and one to its standard error handle. The
// console tests run it.
#include <windows.h>

#include <string_view>

#include "app/platform.h"

namespace {

void write(DWORD which, std::string_view text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  vantaglide::app::platform::attach_parent_console();
  write(STD_OUTPUT_HANDLE, "agent output on stdout\r\n");
  write(STD_ERROR_HANDLE, "agent output on stderr\r\n");
  return 0;
}
