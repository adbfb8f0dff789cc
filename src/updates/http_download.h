// HTTPS downloads of whole bodies into memory, for the driver manifest and package and the
// update feed and installer. On Windows through WinHTTP (the system's TLS and roots); elsewhere
// through libcurl with the CA bundle built into the program.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vantaglide::updates {

// Body limits: small JSON documents, and the packages they point at.
inline constexpr std::size_t kDocumentLimit = 64 * 1024;
inline constexpr std::size_t kPackageLimit = 64 * 1024 * 1024;

// Time limits. Connecting gets a short one; a whole transfer a long one, so that a 64 MiB
// package still arrives over a slow line while a stalled server does not hold a thread for good.
inline constexpr std::chrono::seconds kConnectLimit{30};
inline constexpr std::chrono::seconds kStallLimit{60};  // no byte for this long
inline constexpr std::chrono::minutes kTransferLimit{30};

struct DownloadFailure {
  enum class Stage {
    Request,  // no response, or a status other than 2xx
    Body,     // the response began but its body could not be read whole (or was too long)
  };
  Stage stage;
  std::string message;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // GETs `url` (http:// or https://, redirects followed) and returns the body when it is at
  // most `limit` bytes. Blocks; any thread may call it.
  virtual std::expected<std::string, DownloadFailure> get(std::string_view url,
                                                          std::size_t limit) = 0;
};

// The platform's client. Thread-safe.
std::unique_ptr<HttpClient> system_http_client();

// `client.get`, with the failure as a sentence: "could not download {url}: {error}" when the
// request failed, "could not read {url}: {error}" when the body did.
Result<std::string> download(HttpClient& client, std::string_view url, std::size_t limit);

}  // namespace vantaglide::updates
