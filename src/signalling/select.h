// Helpers for loops that wait for whichever of several sources comes first (a socket, a
// queue, timers). Such a loop asks each source whether it is ready, picks one fairly, and
// only when none is ready waits for any of them. The waits take nothing, so cancelling the
// ones that lost a race loses no message and no tick.
#pragma once

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <random>

namespace vantaglide::signalling {

// A tick with a fixed period that stays due until the loop takes it.
class Ticker {
 public:
  using Clock = std::chrono::steady_clock;

  Ticker(const boost::asio::any_io_executor& executor, Clock::duration period,
         Clock::duration first_after)
      : timer_(executor), period_(period), next_(Clock::now() + first_after) {}

  bool due() const { return Clock::now() >= next_; }

  // Takes the due tick. The next one comes a period later; a loop that fell more than a
  // period behind gets one tick now rather than a burst of missed ones.
  void take() {
    next_ += period_;
    if (auto now = Clock::now(); next_ <= now) next_ = now + period_;
  }

  // Returns once the tick is due; may be cancelled.
  boost::asio::awaitable<void> wait() {
    timer_.expires_at(next_);
    co_await timer_.async_wait(boost::asio::use_awaitable);
  }

 private:
  boost::asio::steady_timer timer_;
  Clock::duration period_;
  Clock::time_point next_;
};

// The index of the source to handle among those ready now, or -1 when none is: the first
// one looked at is chosen at random, then the others in turn, so no source starves another.
template <std::size_t N>
int pick_ready(const std::array<bool, N>& ready) {
  thread_local std::minstd_rand random{std::random_device{}()};
  const std::size_t start = std::uniform_int_distribution<std::size_t>(0, N - 1)(random);
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t at = (start + i) % N;
    if (ready[at]) return static_cast<int>(at);
  }
  return -1;
}

}  // namespace vantaglide::signalling
