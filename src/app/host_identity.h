// The host's Ed25519 key pair, kept in host.key, and the host id derived from it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "signalling/host_signer.h"
#include "util/error.h"

namespace vantaglide::app {

class HostIdentity final : public signalling::HostSigner {
 public:
  static constexpr std::size_t kSeedSize = 32;
  using Seed = std::array<std::uint8_t, kSeedSize>;

  // Loads the seed from `path`, or makes a new random one and writes it there (owner-only,
  // creating the missing folders). An existing file is never rewritten.
  static Result<HostIdentity> load_or_create(const std::filesystem::path& path);

  static HostIdentity from_seed(const Seed& seed);

  HostIdentity(const HostIdentity&) = default;
  HostIdentity& operator=(const HostIdentity&) = default;
  ~HostIdentity() override;

  // The public key in URL-safe base64 without padding: 43 characters.
  const std::string& host_id() const override { return host_id_; }
  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }

  // Signs the bytes that `nonce` encodes (URL-safe base64 without padding) with pure Ed25519
  // and returns the 86-character signature; none when the nonce does not decode.
  std::optional<std::string> sign_nonce(std::string_view nonce) const override;

 private:
  HostIdentity() = default;

  std::array<std::uint8_t, 64> secret_key_{};  // seed followed by the public key
  std::array<std::uint8_t, 32> public_key_{};
  std::string host_id_;
};

}  // namespace vantaglide::app
