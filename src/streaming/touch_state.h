// A car's input messages on its "input" data channel: the wire format, and the per-session
// touch state that rate-limits the messages, validates them, tracks which contacts are down
// and hands the resulting events to the injector.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <variant>

#include "input/injector.h"
#include "input/input_event.h"

namespace vantaglide::streaming {

// One data-channel message as the car wrote it, tagged by "t": "down", "move" (with "id", "x",
// "y"), "up" (with "id") or "scroll" (with "dx", "dy"). Positions and deltas are read as they
// came; the touch state checks their ranges.
namespace wire {
struct Down {
  std::uint32_t id;
  double x, y;
  bool operator==(const Down&) const = default;
};
struct Move {
  std::uint32_t id;
  double x, y;
  bool operator==(const Move&) const = default;
};
struct Up {
  std::uint32_t id;
  bool operator==(const Up&) const = default;
};
struct Scroll {
  double dx, dy;
  bool operator==(const Scroll&) const = default;
};
}  // namespace wire
using Wire = std::variant<wire::Down, wire::Move, wire::Up, wire::Scroll>;

// The message, or none when it is not one JSON object (UTF-8, nothing but white space after
// it), a member is given twice, "t" is unknown, or a member it needs is missing or of the
// wrong type. "id" must be an integer within 0..4294967295; the others any JSON number. Other
// members are ignored.
std::optional<Wire> parse_wire(std::string_view bytes);

// Not thread-safe by itself; a session and its input readers share one as SharedTouchState.
class TouchState {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kMaxMessageBytes = 256;
  static constexpr std::uint32_t kMaxMessagesPerWindow = 1000;  // a fixed window of one second
  static constexpr std::uint32_t kMaxContacts = 10;             // ids 0 to 9

  // `created` opens the first rate window.
  explicit TouchState(Clock::time_point created) : window_start_(created) {}

  // Checks one message and passes at most one event to `injector`. Oversized, over-rate,
  // malformed and out-of-range messages are dropped without a word.
  void handle_message(Clock::time_point now, std::string_view bytes, input::EventSink& injector);

  // Lifts every contact that is down, in ascending id order.
  void release_all(input::EventSink& injector);

  const std::set<std::uint32_t>& active_ids() const { return active_; }

 private:
  bool admit(Clock::time_point now);

  Clock::time_point window_start_;
  std::uint32_t window_count_ = 0;
  std::set<std::uint32_t> active_;
};

// A session's touch state behind its mutex; reached only through with_input_locks.
class SharedTouchState {
 public:
  explicit SharedTouchState(TouchState::Clock::time_point created) : state_(created) {}

  // The contacts that are down now (takes only this state's mutex).
  std::set<std::uint32_t> active_ids() {
    std::lock_guard lock(mutex_);
    return state_.active_ids();
  }

 private:
  template <class F>
  friend decltype(auto) with_input_locks(input::SharedInjector& injector, SharedTouchState& touch,
                                         F&& f);
  std::mutex mutex_;
  TouchState state_;
};

// Runs `f(injector, touch state)` under both locks. The lock order of input, in one place: the
// injector's mutex first, then the session's touch-state mutex; the allow-list's mutex and the
// stream target's may be taken inside `f`, never the other way round.
template <class F>
decltype(auto) with_input_locks(input::SharedInjector& injector, SharedTouchState& touch, F&& f) {
  return injector.with([&](input::Injector& sink) -> decltype(auto) {
    std::lock_guard lock(touch.mutex_);
    return std::forward<F>(f)(sink, touch.state_);
  });
}

// Lifts all of a car's contacts, taking the injector's mutex, then the touch state's: what a
// session does when it is closed or replaced. Blocking (the injector makes system calls); run
// it on a blocking worker.
void release_contacts(input::SharedInjector& injector, SharedTouchState& touch);

}  // namespace vantaglide::streaming
