// vantaglide-host: streams this PC's screen to a paired car's browser.
#include <string>
#include <vector>

#include "app/startup.h"
#include "util/allocator.h"

int main(int argc, char** argv) {
  vantaglide::tune_allocator();
  std::vector<std::string> args(argv, argv + argc);
  int status = vantaglide::app::run_program(std::move(args));
  // Everything of ours is destroyed by now, in order: the process ends the ordinary way.
  return status;
}
