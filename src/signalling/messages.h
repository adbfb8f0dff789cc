// The messages between the host and the signalling server: one JSON object per WebSocket
// text message, tagged by its "type" member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rtc/ice_server.h"
#include "signalling/car_signals.h"
#include "util/error.h"

namespace vantaglide::signalling {

using rtc::IceServer;

// What the server sends.
namespace from_server {
struct Challenge {
  std::string nonce;  // secret: never logged
  bool operator==(const Challenge&) const = default;
};
struct Ready {
  bool operator==(const Ready&) const = default;
};
struct PairCode {
  std::string code;
  std::uint64_t expires_in = 0;  // seconds; the user is told 5 minutes regardless
  bool operator==(const PairCode&) const = default;
};
struct Paired {
  std::string car_id;
  bool operator==(const Paired&) const = default;
};
struct CarOnline {
  std::string car_id;
  bool operator==(const CarOnline&) const = default;
};
struct CarOffline {
  std::string car_id;
  bool operator==(const CarOffline&) const = default;
};
// A car's payload, read as the message is; one the host cannot use still names its car.
struct Signal {
  std::string car_id;
  CarSignal payload;
  bool operator==(const Signal&) const = default;
};
struct IceServers {
  std::vector<IceServer> ice_servers;
  bool operator==(const IceServers&) const = default;
};
struct Pong {
  bool operator==(const Pong&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
}  // namespace from_server

using ServerToHost = std::variant<from_server::Challenge, from_server::Ready, from_server::PairCode,
                                  from_server::Paired, from_server::CarOnline,
                                  from_server::CarOffline, from_server::Signal,
                                  from_server::IceServers, from_server::Pong, from_server::Error>;

// What the host sends.
namespace to_server {
struct Hello {
  std::string host_id;
  std::string signature;  // secret: never logged
  bool operator==(const Hello&) const = default;
};
struct PairStart {
  bool operator==(const PairStart&) const = default;
};
// Defined by the protocol; no flow of the host sends it.
struct Revoke {
  std::string car_id;
  bool operator==(const Revoke&) const = default;
};
struct Signal {
  std::string car_id;
  HostSignal payload;
  bool operator==(const Signal&) const = default;
};
struct Ping {
  bool operator==(const Ping&) const = default;
};
}  // namespace to_server

using HostToServer = std::variant<to_server::Hello, to_server::PairStart, to_server::Revoke,
                                  to_server::Signal, to_server::Ping>;

// The longest server message the host takes. The largest real one is a relayed SDP offer of a
// few kilobytes; the reference server relays car messages of up to 256 KiB, and a message it
// may relay must never cost the host its connection.
inline constexpr std::size_t kMaxServerMessageBytes = 1024 * 1024;

// Reads one server message. The "type" may stand anywhere; members of other names are
// ignored; a member given twice, a missing or mistyped field, or a missing or unknown "type"
// is an error (ErrorKind::InvalidData), and so is a text longer than kMaxServerMessageBytes or
// nested deeper than kMaxJsonDepth. Error texts never quote the input, which may hold a
// nonce. A signal's payload belongs to the car: whatever is wrong with it (a member given
// twice included) leaves the message valid and the payload Ignored (read_car_signal).
Result<ServerToHost> parse(std::string_view text);

// Compact JSON, "type" first and then the fields in protocol order; a signal's payload as
// to_json(HostSignal) writes it. Never fails: bytes that are not UTF-8 become U+FFFD.
std::string to_json(const HostToServer& message);

// The "type" of a message, for log lines that must not show its content.
std::string_view type_name(const ServerToHost& message);
std::string_view type_name(const HostToServer& message);

}  // namespace vantaglide::signalling
