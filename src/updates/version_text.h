// Version texts of the display driver and of the program: comparing them, and the form that
// may name a folder or a file.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vantaglide::updates {

// Whether `available` is a later version than `installed`. Both are trimmed and split at
// every "."; each piece is read as an unsigned 64-bit decimal number, and a piece that is not
// one (an empty piece, "v1", a number too large) counts as 0. The shorter list is padded with
// zeros. So 1.10 is newer than 1.9, 1.2 equals 1.2.0, and "v2" is 0.
bool is_newer(std::string_view available, std::string_view installed);

// Dotted decimal numbers only ("1", "1.2.10"): the only versions that become folder and file
// names, so that a published version such as "..\..\x" or "1.0/../.." never picks a path.
bool is_dotted_version(std::string_view version);

// What a published document (the driver manifest, the update feed) says of one download.
struct PublishedDownload {
  std::string version;  // dotted decimal numbers
  std::string url;
  std::string sha256;  // hexadecimal in any letter case
};

// The "version", "url" and "sha256" strings of such a document; a version that is not dotted
// numbers is refused, since it will name a folder or a file.
Result<PublishedDownload> read_published_download(const nlohmann::json& object);

}  // namespace vantaglide::updates
