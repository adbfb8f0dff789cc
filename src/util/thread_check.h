// Debug-build checks that an entry point bound to one thread (the tray thread, a stream's
// encode thread) or to one strand (the agent loop) is called there. Release builds check
// nothing.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vantaglide {

namespace detail {
[[noreturn]] inline void wrong_thread(const char* entry) {
  std::fprintf(stderr, "%s called on the wrong thread\n", entry);
  std::abort();
}
}  // namespace detail

// Bound to the first thread that checks it; every later check must come from that thread.
class BoundThread {
 public:
  void check([[maybe_unused]] const char* entry) {
#ifndef NDEBUG
    const auto here = std::this_thread::get_id();
    std::thread::id expected{};
    if (!owner_.compare_exchange_strong(expected, here) && expected != here) {
      detail::wrong_thread(entry);
    }
#endif
  }

 private:
  std::atomic<std::thread::id> owner_{};
};

// For strands: `running_here` is the strand's running_in_this_thread().
inline void check_on_strand([[maybe_unused]] bool running_here,
                            [[maybe_unused]] const char* entry) {
#ifndef NDEBUG
  if (!running_here) detail::wrong_thread(entry);
#endif
}

}  // namespace vantaglide
