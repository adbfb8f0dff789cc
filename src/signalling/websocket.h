// A WebSocket client connection behind a small interface, so that only websocket.cpp pays
// for Boost.Beast and Asio SSL, and tests can stand in for the server.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "util/error.h"

namespace vantaglide::signalling {

// One item read from the connection.
struct Incoming {
  enum class Kind {
    Text,
    Binary,
    Ended,  // the peer closed the connection with the closing handshake
  };
  Kind kind = Kind::Ended;
  std::string data;
};

// An open connection. All calls come from one strand: at most one read and one send at a
// time, which may overlap each other. Ping answers and the closing handshake are handled
// inside.
class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // The next text or binary message, or Ended; an error when the connection fails.
  virtual boost::asio::awaitable<Result<Incoming>> read() = 0;

  // Sends one text message and returns once it is written out.
  virtual boost::asio::awaitable<Result<void>> send_text(std::string text) = 0;

  // Drops the connection at once; a read or send in progress ends with an error.
  virtual void close_now() = 0;
};

// The root certificates "wss" trusts unless told otherwise: the CA bundle built into the
// program, and the PEM file `extra_roots_file` names (a company's own CA, a test server's; the
// user names it with VANTAGLIDE_EXTRA_CA_CERTS, which errors name too; empty: none). A file
// that cannot be read or holds no certificate is an error, never ignored.
Result<std::string> default_roots_pem(std::string_view extra_roots_file);

// Opens a connection to a "ws://" or "wss://" address on the calling coroutine's executor
// (which must be a strand when the runtime has several threads). For "wss" the server's
// certificate is checked against default_roots_pem(extra_roots_file), or against `ca_pem`
// instead when it is given, and must name the address's host. TCP and TLS together,
// and then the WebSocket handshake, each have 30 seconds; name resolution has the system's
// own limits.
struct WebSocketLimits {
  // A longer message fails the read (and so the connection) instead of being buffered.
  std::size_t max_message_bytes = 0;
  // A connection that has received nothing for this long fails its read. Half-way through the
  // quiet time a WebSocket ping goes out, which every live server answers.
  std::chrono::milliseconds idle_limit{90000};
};
boost::asio::awaitable<Result<std::unique_ptr<WebSocket>>> connect_websocket(
    std::string url, WebSocketLimits limits, std::optional<std::string> ca_pem = std::nullopt,
    std::string extra_roots_file = {});

}  // namespace vantaglide::signalling
