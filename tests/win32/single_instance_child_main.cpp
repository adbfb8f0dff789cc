// Takes the one-agent guard the way a starting agent does and says whether it got it, for the
// test of a second agent in the same logon; refused, it asks the running agent to show itself,
// as a second launch does, and says whether it found its window.
#include <cstdio>

#include "shell/single_instance.h"

int main() {
  if (vantaglide::tray::acquire_single_instance({})) {
    std::puts("acquired");
  } else {
    std::puts(vantaglide::tray::show_running_agent() ? "refused, agent shown" : "refused");
  }
  return 0;
}
