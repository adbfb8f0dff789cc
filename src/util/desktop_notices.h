// What Windows tells the tray's window about the user's desktop, passed on to the desktop
// capture of every stream: the session was locked, disconnected or put to sleep (the desktop
// left), or it was unlocked, connected again or resumed (the desktop returned). A capture that
// found the desktop out of reach tries again at once when it returns instead of at its next
// slow attempt. Where nothing sends notices (no tray, other systems) capture retries on its own.
#pragma once

#include <atomic>
#include <cstdint>

namespace vantaglide {

// Any thread may call any member.
class DesktopNotices {
 public:
  void desktop_left() { away_.store(true); }
  void desktop_returned() {
    away_.store(false);
    returns_.fetch_add(1);
  }

  // Between a leave and the next return.
  bool away() const { return away_.load(); }
  // How many returns there have been: a reader compares it with the count it saw last.
  std::uint64_t returns() const { return returns_.load(); }

 private:
  std::atomic<bool> away_{false};
  std::atomic<std::uint64_t> returns_{0};
};

}  // namespace vantaglide
