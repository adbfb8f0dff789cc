// Threads the desktop code starts and never joins: message boxes, tray actions, the tray
// itself.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

namespace vantaglide::desktop {

// Runs `body` on a new detached thread. A thread that cannot be started ends the program:
// the caller has no way on without it.
template <class F>
void spawn_detached(F&& body) {
  try {
    std::thread(std::forward<F>(body)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace vantaglide::desktop
