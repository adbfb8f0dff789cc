// What the agent loop needs from the streaming side: the operations on the cars' sessions.
// The streaming state implements it. Each car's session runs on a strand of its own, so a
// car that waits (for ICE gathering, for the virtual monitor) holds up no other car and not
// the agent: the agent only hands each car's signals on, and the sessions send their answers
// themselves.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "rtc/ice_server.h"
#include "signalling/car_signals.h"

namespace vantaglide::streaming {

// Where the sessions' results go. Both are called on the strand of the car concerned, so
// they must be safe to call from any thread.
struct SessionOutputs {
  // A signal for the car (its answer); a car's signals are sent in the order they are made.
  std::function<void(const std::string& car_id, signalling::HostSignal signal)> send;
  // A session began or ended: session_count() has changed.
  std::function<void()> sessions_changed;
};

class CarSessions {
 public:
  virtual ~CarSessions() = default;

  // Where the answers and the news of sessions go; set once, before the first signal.
  virtual void set_outputs(SessionOutputs outputs) = 0;

  // Queues one signal of a paired car for its session and returns at once. A car's signals
  // are handled in the order given, each to its end before the next; failures are handled
  // and logged inside.
  virtual void handle_signal(std::string car_id, signalling::CarSignal signal) = 0;

  // Queues the closing of the car's session, if it has one, behind its signals; returns at
  // once.
  virtual void close_car(std::string car_id) = 0;

  // Closes every session, each behind what its car had queued, and returns once all are
  // closed and the display is released.
  virtual boost::asio::awaitable<void> close_all() = 0;

  // The STUN and TURN servers for peer connections made from now on.
  virtual void set_ice_servers(std::vector<rtc::IceServer> servers) = 0;

  // The desktop's layout changed (a monitor moved, was resized, came or went): every running
  // stream finds its monitor again, and touches held down start again.
  virtual boost::asio::awaitable<void> display_changed() = 0;

  // While paused, offers are refused; the sessions that run are left to the caller.
  virtual void set_paused(bool paused) = 0;

  // The cars with a session now; from any thread.
  virtual std::size_t session_count() const = 0;
};

}  // namespace vantaglide::streaming
