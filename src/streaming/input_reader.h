// The input reader: the task that reads a car's "input" data channel and passes each message
// through the session's touch state to the injector, as long as the car may control the PC.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "input/injector.h"
#include "rtc/peer_connection.h"
#include "streaming/touch_state.h"
#include "video/stream_target.h"

namespace vantaglide::streaming {

// How often the contacts a car holds down still are injected again while no message comes.
// Windows takes an injected touch frame as expired once more than 100 ms have passed since the
// one before, and cancels a contact that is held still: a long press (a right click) would be
// lost. Half of that leaves room for a busy machine.
inline constexpr std::chrono::milliseconds kHoldInterval{50};

// The label of the one data channel that carries input.
inline constexpr std::string_view kInputChannelLabel = "input";

// Whether a car may send input now; asked afresh for every message. Called with the
// injector's and the touch state's mutexes held, so it may take the allow-list's lock but no
// other of the three.
using InputAllowed = std::function<bool(std::string_view car_id)>;

struct InputReaderInputs {
  // Not kept alive by the reader: the session holds it, and once the session lets go of it
  // the reader ends as though the channel had closed.
  std::weak_ptr<rtc::DataChannel> channel;
  std::string car_id;
  std::shared_ptr<input::SharedInjector> injector;
  std::shared_ptr<SharedTouchState> touch;
  InputAllowed input_allowed;
  // What the session's stream shows: the car's touches land on its monitor's rectangle, and
  // are dropped while it has none (before the stream opened, or while its monitor is away).
  std::shared_ptr<const video::SharedStreamTarget> target;
  // Where the handling runs: the injector blocks on system calls.
  boost::asio::any_io_executor blocking;
};

// The rectangle of the desktop a stream's touches land on.
input::TouchArea touch_area(const video::StreamTarget& target);

// Runs until the channel closes or is let go of, handling every message (text or binary, read
// as UTF-8 JSON) in arrival order; then lifts all of the car's contacts. Start it with
// co_spawn for a channel labelled exactly kInputChannelLabel; nobody waits for it. A car
// without input permission has its contacts lifted and its messages dropped, with one warning
// per channel. While the car holds contacts down and no message comes, they are injected again
// every kHoldInterval.
boost::asio::awaitable<void> run_input_reader(InputReaderInputs inputs);

}  // namespace vantaglide::streaming
