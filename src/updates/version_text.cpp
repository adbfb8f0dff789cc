#include "updates/version_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "util/strict_json.h"
#include "util/text.h"

namespace vantaglide::updates {
namespace {

std::vector<std::uint64_t> pieces(std::string_view version) {
  std::vector<std::uint64_t> numbers;
  version = text::trim_ascii(version);
  for (;;) {
    const auto dot = version.find('.');
    const auto piece = version.substr(0, dot);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    numbers.push_back(ec == std::errc() && end == piece.data() + piece.size() ? n : 0);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return numbers;
}

}  // namespace

bool is_newer(std::string_view available, std::string_view installed) {
  auto a = pieces(available);
  auto b = pieces(installed);
  const auto n = std::max(a.size(), b.size());
  a.resize(n, 0);
  b.resize(n, 0);
  return a > b;
}

bool is_dotted_version(std::string_view version) {
  bool digit_before = false;
  for (char c : version) {
    if (c >= '0' && c <= '9') {
      digit_before = true;
    } else if (c == '.' && digit_before) {
      digit_before = false;
    } else {
      return false;
    }
  }
  return digit_before;
}

Result<PublishedDownload> read_published_download(const nlohmann::json& object) {
  PublishedDownload download;
  for (auto [name, field] :
       {std::pair{"version", &download.version}, std::pair{"url", &download.url},
        std::pair{"sha256", &download.sha256}}) {
    auto value = string_member(object, name);
    if (!value) return std::unexpected(std::move(value.error()));
    *field = std::move(*value);
  }
  if (!is_dotted_version(download.version)) {
    return fail("\"version\" is not a dotted version number");
  }
  return download;
}

}  // namespace vantaglide::updates
