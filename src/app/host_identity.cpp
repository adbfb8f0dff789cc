#include "app/host_identity.h"

#include <sodium.h>

#include "util/base64.h"
#include "util/files.h"
#include "util/text.h"

namespace vantaglide::app {
namespace {

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();  // libsodium cannot work without its random source
}

}  // namespace

HostIdentity HostIdentity::from_seed(const Seed& seed) {
  ensure_sodium();
  HostIdentity id;
  crypto_sign_seed_keypair(id.public_key_.data(), id.secret_key_.data(), seed.data());
  id.host_id_ = base64::encode_url(id.public_key_);
  return id;
}

HostIdentity::~HostIdentity() { sodium_memzero(secret_key_.data(), secret_key_.size()); }

namespace {

Result<HostIdentity> decode_identity(std::string content) {
  auto decoded = base64::decode_url(text::trim_unicode(content));
  sodium_memzero(content.data(), content.size());
  if (!decoded) return std::unexpected(decoded.error());
  if (decoded->size() != HostIdentity::kSeedSize) {
    return fail("bad key length", ErrorKind::InvalidData);
  }
  HostIdentity::Seed seed;
  std::copy(decoded->begin(), decoded->end(), seed.begin());
  sodium_memzero(decoded->data(), decoded->size());
  auto identity = HostIdentity::from_seed(seed);
  sodium_memzero(seed.data(), seed.size());
  return identity;
}

}  // namespace

Result<HostIdentity> HostIdentity::load_or_create(const std::filesystem::path& path) {
  // A kill between writing the key's temporary and renaming it leaves a whole secret seed.
  files::remove_stale_temporaries(path, files::Leftover::WipeThenRemove);
  auto content = files::read_text(path);
  if (!content && content.error().kind() == ErrorKind::NotFound) {
    ensure_sodium();
    Seed seed;
    randombytes_buf(seed.data(), seed.size());
    auto identity = from_seed(seed);
    auto encoded = base64::encode_url(seed);
    sodium_memzero(seed.data(), seed.size());
    if (auto made = files::create_folders(path.parent_path()); !made) {
      return std::unexpected(made.error());
    }
    // Never over a key that another copy of the agent, started at the same moment with the
    // same data folder, made first: both then run as the PC the file names.
    auto written = files::create_atomic(path, encoded, files::Access::OwnerOnly);
    sodium_memzero(encoded.data(), encoded.size());
    if (written) return identity;
    if (written.error().kind() != ErrorKind::AlreadyExists) {
      return std::unexpected(written.error());
    }
    content = files::read_text(path);
  }
  if (!content) return std::unexpected(content.error());
  return decode_identity(std::move(*content));
}

std::optional<std::string> HostIdentity::sign_nonce(std::string_view nonce) const {
  auto bytes = base64::decode_url(nonce);
  if (!bytes) return std::nullopt;
  std::array<std::uint8_t, crypto_sign_BYTES> signature;
  crypto_sign_detached(signature.data(), nullptr, bytes->data(), bytes->size(), secret_key_.data());
  return base64::encode_url(signature);
}

}  // namespace vantaglide::app
