// A STUN or TURN server for peer connections, as the signalling server lists them and the
// WebRTC stack takes them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantaglide::rtc {

// The credential is a secret: never log it.
struct IceServer {
  std::vector<std::string> urls;  // "stun:host:port", "turn:host:port?transport=udp", ...
  std::optional<std::string> username;
  std::optional<std::string> credential;
  bool operator==(const IceServer&) const = default;
};

}  // namespace vantaglide::rtc
