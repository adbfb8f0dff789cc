// Takes the one-agent guard the way a starting agent does and says whether it got it, for the
// test of a second agent in the same logon.
#include <cstdio>

#include "shell/single_instance.h"

int main() {
  std::puts(vantaglide::tray::acquire_single_instance({}) ? "acquired" : "refused");
  return 0;
}
