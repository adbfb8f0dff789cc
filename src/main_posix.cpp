// vantaglide-host: streams this PC's screen to a paired car's browser.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/startup.h"
#include "util/allocator.h"

int main(int argc, char** argv) {
  vantaglide::tune_allocator();
  std::vector<std::string> args(argv, argv + argc);
  int status = vantaglide::app::run_program(std::move(args));
  std::fflush(stdout);
  std::fflush(stderr);
  // Threads of later stages (encoders, the WebRTC stack) are never wound down: the
  // process ends here without running destructors under them.
  std::_Exit(status);
}
