#include "app/host_identity.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/temp_folder.h"
#include "util/base64.h"
#include "util/files.h"

namespace vantaglide::app {
namespace {

using testing::TempFolder;

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// RFC 8032, section 7.1, test 1.
constexpr std::string_view kSeedHex =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view kPublicHex =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view kEmptyMessageSignatureHex =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
    "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";

HostIdentity rfc_identity() {
  HostIdentity::Seed seed;
  auto bytes = from_hex(kSeedHex);
  std::copy(bytes.begin(), bytes.end(), seed.begin());
  return HostIdentity::from_seed(seed);
}

// Checks a signature with OpenSSL, an implementation independent of the one that signs.
bool openssl_verifies(const std::array<std::uint8_t, 32>& public_key,
                      std::span<const std::uint8_t> message, std::span<const std::uint8_t> sig) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), 32);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, sig.data(), sig.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

TEST(HostIdentity, RfcVectorGivesThePublicKeyAndHostId) {
  auto id = rfc_identity();
  auto expected = from_hex(kPublicHex);
  EXPECT_TRUE(std::equal(id.public_key().begin(), id.public_key().end(), expected.begin()));
  EXPECT_EQ(id.host_id(), base64::encode_url(expected));
  EXPECT_EQ(id.host_id().size(), 43u);
  // The empty nonce signs the empty message: the RFC's own signature.
  EXPECT_EQ(id.sign_nonce(""), base64::encode_url(from_hex(kEmptyMessageSignatureHex)));
}

TEST(HostIdentity, SignaturesVerifyWithAnIndependentImplementation) {
  auto id = rfc_identity();
  std::vector<std::uint8_t> server_nonce(32);
  for (std::size_t i = 0; i < server_nonce.size(); ++i)
    server_nonce[i] = static_cast<std::uint8_t>(i * 37 + 250);
  for (std::string nonce :
       {std::string("AAAA"), std::string("3q2-7w"), base64::encode_url(server_nonce)}) {
    auto signature = id.sign_nonce(nonce);
    ASSERT_TRUE(signature) << nonce;
    EXPECT_EQ(signature->size(), 86u);
    auto message = base64::decode_url(nonce).value();
    auto sig = base64::decode_url(*signature).value();
    EXPECT_TRUE(openssl_verifies(id.public_key(), message, sig)) << nonce;
    message.push_back(0);
    EXPECT_FALSE(openssl_verifies(id.public_key(), message, sig)) << nonce;
  }
}

TEST(HostIdentity, RejectsNoncesThatAreNotStrictBase64) {
  auto id = rfc_identity();
  for (std::string_view nonce : {"AAA=", "AA==", "AA+A", "AA/A", "A", "_x"}) {
    EXPECT_FALSE(id.sign_nonce(nonce)) << nonce;
  }
}

TEST(HostIdentity, CreatesTheKeyOnceOwnerOnlyAndLoadsItAgain) {
  TempFolder dir;
  auto path = dir / "deep" / "er" / "host.key";
  auto created = HostIdentity::load_or_create(path);
  ASSERT_TRUE(created) << created.error().message();
  auto stored = testing::read_file(path);
  EXPECT_EQ(stored.size(), 43u);
  EXPECT_EQ(stored.find('\n'), std::string::npos);
#ifndef _WIN32  // on Windows the file keeps the access rules of the folder it is made in
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif

  auto loaded = HostIdentity::load_or_create(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->host_id(), created->host_id());
  EXPECT_EQ(testing::read_file(path), stored);

  TempFolder other;
  EXPECT_NE(HostIdentity::load_or_create(other / "host.key")->host_id(), created->host_id());
}

TEST(HostIdentity, KeyFileForms) {
  const std::string seed = base64::encode_url(from_hex(kSeedHex));
  // The last character carries two unused bits; setting one must be refused.
  const std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  auto with_first = [&](char c) {
    std::string s = seed;
    s[0] = c;
    return s;
  };
  const std::string trailing_bits = seed.substr(0, 42) + alphabet[alphabet.find(seed[42]) | 1];
  struct Case {
    std::string content;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {seed, std::nullopt},
      {seed + "\n", std::nullopt},
      {std::string("  ").append(seed).append(" \r\n"), std::nullopt},
      {seed + "=", "invalid URL-safe base64 without padding"},
      {with_first('+'), "invalid URL-safe base64 without padding"},
      {with_first('/'), "invalid URL-safe base64 without padding"},
      // "é" is two bytes above 0x7f, which libsodium alone would read as "__".
      {"\xc3\xa9" + seed.substr(2), "invalid URL-safe base64 without padding"},
      {"", "bad key length"},
      {trailing_bits, "invalid URL-safe base64 without padding"},
      {base64::encode_url(from_hex(std::string(kPublicHex) + "00")), "bad key length"},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    testing::write_file(dir / "host.key", c.content);
    auto id = HostIdentity::load_or_create(dir / "host.key");
    if (!c.error) {
      ASSERT_TRUE(id) << c.content << ": " << id.error().message();
      EXPECT_EQ(id->host_id(), rfc_identity().host_id());
    } else {
      ASSERT_FALSE(id) << c.content;
      EXPECT_EQ(id.error().message(), *c.error) << c.content;
      EXPECT_EQ(id.error().kind(), ErrorKind::InvalidData);
    }
    EXPECT_EQ(testing::read_file(dir / "host.key"), c.content);  // never rewritten
  }
}

TEST(HostIdentity, AKeyTemporaryLeftByAKillIsRemovedAtStart) {
  TempFolder dir;
  testing::write_file(dir / "host.key.tmp-4711", base64::encode_url(from_hex(kSeedHex)));
  std::filesystem::last_write_time(dir / "host.key.tmp-4711",
                                   std::filesystem::file_time_type::clock::now() -
                                       files::kStaleTemporaryAge - std::chrono::seconds(1));
  auto id = HostIdentity::load_or_create(dir / "host.key");
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_FALSE(std::filesystem::exists(dir / "host.key.tmp-4711"));
}

// Two copies of the agent started at once with one data folder (a tray agent and a --pair
// one, say) end up as one PC: neither removes the other's key on its way to the file, and the
// second takes the key the first made instead of writing its own over it.
TEST(HostIdentity, TwoCopiesCreatingTheKeyAtOnceAgreeOnIt) {
  for (int round = 0; round < 40; ++round) {
    TempFolder dir;
    // Both start together. A spin, not std::latch: with mingw's libstdc++ 12 its wait can miss
    // the wake-up and hang on a machine of two cores.
    std::atomic<int> arrived{0};
    std::optional<Result<HostIdentity>> ids[2];
    auto create = [&](int i) {
      ++arrived;
      while (arrived.load() < 2) std::this_thread::yield();
      ids[i] = HostIdentity::load_or_create(dir / "host.key");
    };
    std::thread other(create, 1);
    create(0);
    other.join();
    ASSERT_TRUE(*ids[0]) << ids[0]->error().message();
    ASSERT_TRUE(*ids[1]) << ids[1]->error().message();
    EXPECT_EQ((*ids[0])->host_id(), (*ids[1])->host_id()) << "round " << round;
    auto stored = HostIdentity::load_or_create(dir / "host.key");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->host_id(), (*ids[0])->host_id());
  }
}

TEST(HostIdentity, UnreadableKeyFileIsAnError) {
  TempFolder dir;
  testing::write_file(dir / "host.key", "\xff\xfe");
  EXPECT_FALSE(HostIdentity::load_or_create(dir / "host.key"));
  // A file where the folder should be: the key cannot be created.
  testing::write_file(dir / "blocker", "");
  EXPECT_FALSE(HostIdentity::load_or_create(dir / "blocker" / "host.key"));
}

}  // namespace
}  // namespace vantaglide::app
