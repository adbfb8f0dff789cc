// What the connection needs of the host's identity to sign in: its id and a signature of the
// server's nonce. The host identity implements it; tests sign with keys of their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantaglide::signalling {

class HostSigner {
 public:
  virtual ~HostSigner() = default;
  // The id the server knows the host by.
  virtual const std::string& host_id() const = 0;
  // The signature of the bytes that `nonce` encodes (URL-safe base64 without padding), in the
  // same encoding; none when the nonce does not decode. Thread-safe.
  virtual std::optional<std::string> sign_nonce(std::string_view nonce) const = 0;
};

}  // namespace vantaglide::signalling
