// vantaglide-host on Windows: a GUI-subsystem program, so starting it from the Start menu or at
// logon opens no console window; run from a console it writes there (see attach_parent_console).
#include <windows.h>

#include "app/startup.h"
#include "app/windows_command_line.h"
#include "util/allocator.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // First, before any DLL is loaded on demand: from here on the loader looks in the program's
  // folder and System32 (and folders added with AddDllDirectory), never in the working folder
  // or PATH, where another program may keep its own copy of a DLL.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  vantaglide::tune_allocator();
  int status = vantaglide::app::run_program(vantaglide::app::process_arguments());
  // Everything of ours is destroyed by now, in order: the process ends the ordinary way.
  return status;
}
