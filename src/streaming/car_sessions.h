// What the agent loop needs from the streaming side: the operations on the cars' sessions.
// The streaming state implements it; the agent loop is its only caller, one call at a time,
// on the agent's strand.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "rtc/ice_server.h"

namespace vantaglide::streaming {

class CarSessions {
 public:
  virtual ~CarSessions() = default;

  // Passes one signal payload from a paired car to its session and returns the payloads to
  // send back to that car, in order; empty when there is nothing to answer. Failures are
  // handled and logged inside.
  virtual boost::asio::awaitable<std::vector<nlohmann::json>> handle_signal(
      std::string car_id, nlohmann::json payload) = 0;

  // Closes the car's session, if it has one.
  virtual boost::asio::awaitable<void> close_car(std::string car_id) = 0;

  // Closes every session.
  virtual boost::asio::awaitable<void> close_all() = 0;

  // The STUN and TURN servers for peer connections made from now on.
  virtual void set_ice_servers(std::vector<rtc::IceServer> servers) = 0;

  // The desktop's layout changed (a monitor moved, was resized, came or went): every running
  // stream finds its monitor again, and touches held down start again.
  virtual boost::asio::awaitable<void> display_changed() = 0;

  // While paused, offers are refused; the sessions that run are left to the caller.
  virtual void set_paused(bool paused) = 0;

  // The cars with a session now: a session comes and goes only inside the calls above.
  virtual std::size_t session_count() const = 0;
};

}  // namespace vantaglide::streaming
