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
#include "util/clock.h"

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
// `extra_roots_file` names a PEM file of roots trusted beside the built-in ones (empty: none;
// see default_roots_pem).
std::pair<CommandSender, EventReceiver> spawn_signalling(
    const boost::asio::any_io_executor& executor, std::string url,
    std::shared_ptr<const HostSigner> signer, std::string extra_roots_file = {});

// The periods of one connection. Tests shorten them.
struct ConnectionTimings {
  std::chrono::milliseconds ping_period{30000};
  // A server that opens the connection but sends no challenge within this time is given up.
  std::chrono::milliseconds challenge_limit{15000};
};

// How one connection attempt ended: whether it signed in, or the failure that ended it (which
// the caller logs), and how long it stayed signed in.
struct ConnectionEnd {
  Result<bool> result = false;
  std::chrono::steady_clock::duration signed_in_for{};
};

// One connection attempt, from connecting to the end of the connection. Commands leave the
// queue only while signed in. Runs on a strand.
boost::asio::awaitable<ConnectionEnd> run_connection(std::string url, const HostSigner& signer,
                                                     CommandReceiver& commands,
                                                     const EventSender& events,
                                                     std::string extra_roots_file = {});

// The same over a connection that is already open; the connection is closed on return.
// `clock` times the sign-in.
boost::asio::awaitable<ConnectionEnd> run_connection(WebSocket& socket, const HostSigner& signer,
                                                     CommandReceiver& commands,
                                                     const EventSender& events,
                                                     ConnectionTimings timings = {},
                                                     Clock& clock = steady_clock());

// The wait before the next attempt. The delay starts at 1 second and doubles after every wait
// up to 30 seconds. It goes back to 1 second after an attempt that signed in and ended without
// an error, or that stayed signed in for a minute however it ended, so that outages long apart
// do not add up. When another connection signed in as this host (another copy of the agent
// with the same identity), the wait is at least 30 seconds and doubles with every such
// takeover up to 10 minutes, so that the two copies do not knock each other off in turn. Each
// wait is spread by up to 20 % either way so that many hosts do not return in the same second
// after a server restart.
class RetryDelay {
 public:
  static constexpr std::chrono::seconds kFirst{1};
  static constexpr std::chrono::seconds kLongest{30};
  static constexpr std::chrono::seconds kHeldLongEnough{60};
  static constexpr std::chrono::seconds kFirstAfterTakeover{30};
  static constexpr std::chrono::seconds kLongestAfterTakeover{600};
  static constexpr double kSpread = 0.2;

  void attempt_ended(const ConnectionEnd& end);
  // The wait before the next attempt: the delay times `spread` (held to 1 ± kSpread); the
  // delay then doubles.
  std::chrono::milliseconds take_wait(double spread);
  std::chrono::seconds current() const { return current_; }

 private:
  std::chrono::seconds current_ = kFirst;
  std::chrono::seconds after_takeover_{0};  // 0 until the first takeover
};

// Whether an attempt ended because another connection signed in with this host's identity.
bool taken_over(const ConnectionEnd& end);

// The task's loop over attempts: run `attempt`, log its error as "signalling: ...", push
// Disconnected, wait with `sleep` for RetryDelay's wait spread by a factor from `spread`, and
// again. Returns once the event receiver is gone.
using Attempt = std::function<boost::asio::awaitable<ConnectionEnd>()>;
using Sleep = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;
using Spread = std::function<double()>;  // a factor between 1 - kSpread and 1 + kSpread
boost::asio::awaitable<void> keep_connected(Attempt attempt, EventSender events, Sleep sleep,
                                            Spread spread);

}  // namespace vantaglide::signalling
