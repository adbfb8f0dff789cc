#include "updates/http_download.h"

#include <fmt/format.h>

namespace vantaglide::updates {

Result<std::string> download(HttpClient& client, std::string_view url, std::size_t limit) {
  auto body = client.get(url, limit);
  if (body) return std::move(*body);
  const auto& failure = body.error();
  const char* what =
      failure.stage == DownloadFailure::Stage::Request ? "could not download" : "could not read";
  return fail(fmt::format("{} {}: {}", what, url, failure.message));
}

}  // namespace vantaglide::updates
