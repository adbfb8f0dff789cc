// The signalling task: keeps the host connected and signed in to the signalling server for
// as long as the program runs. It answers the server's challenge, passes the server's
// messages to the agent loop, sends queued commands once signed in, pings every 30 seconds,
// and after every end of a connection tries again after a growing delay.
#pragma once

#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "signalling/events.h"
#include "signalling/host_signer.h"
#include "signalling/websocket.h"

namespace vantaglide::signalling {

// The server's WebSocket address from its base address: white space and final slashes go,
// a final "/ws/host" goes, "https://" becomes "wss://" and "http://" becomes "ws://"
// (compared case-sensitively), and "/ws/host" is appended.
std::string websocket_url(std::string_view base);

// The part of a server address the WebSocket and the car page both hang off: white space,
// final slashes and a final "/ws/host" removed.
std::string_view server_base(std::string_view address);

// Whether a base address can reach a server: it starts with http://, https://, ws:// or wss://
// and names a host. The error says which forms are taken.
Result<void> check_server_address(std::string_view base);

// Starts the signalling task on a strand of `executor` and returns at once with the sending
// end of the command queue and the receiving end of the event queue. The task lives until
// the event receiver is gone.
std::pair<CommandSender, EventReceiver> spawn_signalling(
    const boost::asio::any_io_executor& executor, std::string url,
    std::shared_ptr<const HostSigner> signer);

// The periods of one connection. Tests shorten them.
struct ConnectionTimings {
  std::chrono::milliseconds check_period{500};  // how often reconnect_requested is read
  std::chrono::milliseconds ping_period{30000};
  // A server that opens the connection but sends no challenge within this time is given up.
  std::chrono::milliseconds challenge_limit{15000};
};

// One connection attempt, from connecting to the end of the connection. The value says
// whether it signed in; an error means it ended by a failure (which the caller logs).
// Commands leave the queue only while signed in. Runs on a strand.
boost::asio::awaitable<Result<bool>> run_connection(std::string url, const HostSigner& signer,
                                                    CommandReceiver& commands,
                                                    const EventSender& events);

// The same over a connection that is already open; the connection is closed on return.
boost::asio::awaitable<Result<bool>> run_connection(WebSocket& socket, const HostSigner& signer,
                                                    CommandReceiver& commands,
                                                    const EventSender& events,
                                                    ConnectionTimings timings = {});

// The wait before the next attempt: 1 second at first, doubled after every wait up to 30
// seconds, and back to 1 second after an attempt that signed in and ended without an error.
class RetryDelay {
 public:
  std::chrono::seconds current() const { return current_; }
  void reset() { current_ = kFirst; }
  void advance() { current_ = std::min(current_ * 2, kLongest); }

 private:
  static constexpr std::chrono::seconds kFirst{1};
  static constexpr std::chrono::seconds kLongest{30};
  std::chrono::seconds current_ = kFirst;
};

// The task's loop over attempts: run `attempt`, log its error as "signalling: ...", push
// Disconnected, wait with `sleep`, and again. Returns once the event receiver is gone. A
// reconnect request still pending when an attempt starts is cleared: the attempt is the
// new connection asked for.
using Attempt = std::function<boost::asio::awaitable<Result<bool>>()>;
using Sleep = std::function<boost::asio::awaitable<void>(std::chrono::seconds)>;
boost::asio::awaitable<void> keep_connected(Attempt attempt, EventSender events, Sleep sleep);

}  // namespace vantaglide::signalling
