// A GUI-subsystem program, like the agent, that only takes the agent's console step and then
// writes one line to standard output and one to standard error. The console tests run it.
#include <windows.h>

#include <cstdio>
#include <iostream>

#include "app/platform.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  vantaglide::app::platform::attach_parent_console();
  std::cout << "agent output on stdout" << std::endl;
  std::fprintf(stderr, "agent output on stderr\n");
  std::fflush(stderr);
  return 0;
}
