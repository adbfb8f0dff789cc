// Downloads through WinHTTP: the system's TLS, its root store and its proxy settings.
#include <windows.h>
// clang-format off: needs windows.h first.
#include <winhttp.h>
// clang-format on

#include <fmt/format.h>

#include <memory>

#include "updates/http_download.h"
#include "util/wide.h"
#include "util/win32.h"

namespace vantaglide::updates {
namespace {

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// WinHTTP's own error codes (12000-12999) have their texts in winhttp.dll, not the system's
// table.
std::string winhttp_error(DWORD code) {
  const HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
  if (code < 12000 || code >= 13000 || winhttp == nullptr) return win32::error_message(code);
  const std::string text = win32::system_message(code, winhttp);
  return text.empty() ? win32::error_message(code) : fmt::format("{} (error {})", text, code);
}

std::unexpected<DownloadFailure> failure(DownloadFailure::Stage stage, std::string message) {
  return std::unexpected(DownloadFailure{stage, std::move(message)});
}

std::unexpected<DownloadFailure> last_failure(DownloadFailure::Stage stage) {
  return failure(stage, winhttp_error(GetLastError()));
}

std::string too_long(std::size_t limit) {
  return fmt::format("the body is longer than {} bytes", limit);
}

class WinHttpClient final : public HttpClient {
 public:
  std::expected<std::string, DownloadFailure> get(std::string_view url,
                                                  std::size_t limit) override {
    using Stage = DownloadFailure::Stage;
    const std::wstring address = wide::from_utf8(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(address.c_str(), static_cast<DWORD>(address.size()), 0, &parts)) {
      return last_failure(Stage::Request);
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
      return failure(Stage::Request, "not an http:// or https:// address");
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    // Automatic: the user's proxy settings and auto-configuration, as browsers use them (the
    // default type reads only the machine-wide WinHTTP setting).
    InternetHandle session(WinHttpOpen(L"VantaGlide", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return last_failure(Stage::Request);
    const int connect_ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kConnectLimit).count());
    const int stall_ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kStallLimit).count());
    WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, stall_ms, stall_ms);
    InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return last_failure(Stage::Request);
    InternetHandle request(
        WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES,
                           parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return last_failure(Stage::Request);
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
      return last_failure(Stage::Request);
    }
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return last_failure(Stage::Request);
    }
    if (status < 200 || status > 299) {
      return failure(Stage::Request, fmt::format("HTTP status {}", status));
    }
    // An announced length beyond the limit is refused before any of the body is read.
    DWORD announced = 0;
    size = sizeof(announced);
    if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &announced, &size,
                            WINHTTP_NO_HEADER_INDEX) &&
        announced > limit) {
      return failure(Stage::Body, too_long(limit));
    }

    const auto deadline = std::chrono::steady_clock::now() + kTransferLimit;
    std::string body;
    char buffer[64 * 1024];
    for (;;) {
      DWORD read = 0;
      if (!WinHttpReadData(request.get(), buffer, sizeof(buffer), &read)) {
        return last_failure(Stage::Body);
      }
      if (read == 0) return body;
      if (read > limit - body.size()) return failure(Stage::Body, too_long(limit));
      body.append(buffer, read);
      if (std::chrono::steady_clock::now() > deadline) {
        return failure(Stage::Body, "the download took too long");
      }
    }
  }
};

}  // namespace

std::unique_ptr<HttpClient> system_http_client() { return std::make_unique<WinHttpClient>(); }

}  // namespace vantaglide::updates
