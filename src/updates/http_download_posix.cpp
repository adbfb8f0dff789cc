// Downloads through libcurl, trusting the CA bundle built into the program (the same roots as
// the signalling connection), never the machine's own store.
#include <curl/curl.h>

#include <memory>

#include "signalling/ca_bundle.h"
#include "updates/http_download.h"

namespace vantaglide::updates {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct Body {
  std::string text;
  std::size_t limit;
  bool too_long = false;
};

std::size_t append(char* data, std::size_t size, std::size_t count, void* user) {
  auto& body = *static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (n > body.limit - body.text.size()) {
    body.too_long = true;
    return 0;  // anything but n makes curl end the transfer with CURLE_WRITE_ERROR
  }
  body.text.append(data, n);
  return n;
}

class CurlClient final : public HttpClient {
 public:
  CurlClient() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  std::expected<std::string, DownloadFailure> get(std::string_view url,
                                                  std::size_t limit) override {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return request_failure("libcurl could not start");
    Body body{{}, limit};
    const auto pem = signalling::ca_bundle_pem();
    curl_blob ca{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
    const std::string address(url);
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    // Web addresses only: no file://, no other protocol, not even after a redirect.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // timeouts without SIGALRM, on any thread
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kConnectLimit.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT,
                     static_cast<long>(std::chrono::seconds(kTransferLimit).count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kStallLimit.count()));
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);  // an error status ends before its body
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    // The announced length is refused at once; the write callback catches bodies without one.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 0 && (status < 200 || status > 299)) {
      return request_failure("HTTP status " + std::to_string(status));
    }
    if (body.too_long || code == CURLE_FILESIZE_EXCEEDED) {
      return std::unexpected(DownloadFailure{DownloadFailure::Stage::Body, too_long(limit)});
    }
    if (code != CURLE_OK) {
      const std::string message = detail[0] != '\0' ? detail : curl_easy_strerror(code);
      // A response that began (a status arrived) failed while its body was read.
      const auto stage =
          status != 0 ? DownloadFailure::Stage::Body : DownloadFailure::Stage::Request;
      return std::unexpected(DownloadFailure{stage, message});
    }
    return std::move(body.text);
  }

 private:
  static std::unexpected<DownloadFailure> request_failure(std::string message) {
    return std::unexpected(DownloadFailure{DownloadFailure::Stage::Request, std::move(message)});
  }
  static std::string too_long(std::size_t limit) {
    return "the body is longer than " + std::to_string(limit) + " bytes";
  }
};

}  // namespace

std::unique_ptr<HttpClient> system_http_client() { return std::make_unique<CurlClient>(); }

}  // namespace vantaglide::updates
