#include "util/files.h"

#include <cerrno>
#include <fstream>
#include <random>
#include <system_error>

#include "util/text.h"

namespace vantaglide::files {
namespace {

Error read_error(int err, const std::filesystem::path& path) {
  return Error(std::generic_category().message(err),
               err == ENOENT ? ErrorKind::NotFound : ErrorKind::Other)
      .context(path_to_utf8(path));
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  auto name = path.filename();
  name += ".tmp-" + std::to_string(rng() % 1000000000ULL);
  return path.parent_path() / name;
}

Result<std::string> read_text(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    return std::unexpected(
        Error("this is a folder where a file belongs; move it away").context(path_to_utf8(path)));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno != 0 ? errno : ENOENT;
    return std::unexpected(read_error(err, path));
  }
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(read_error(EIO, path));
  if (!text::is_valid_utf8(content)) {
    return std::unexpected(Error("stream did not contain valid UTF-8", ErrorKind::InvalidData)
                               .context(path_to_utf8(path)));
  }
  return content;
}

Result<void> create_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(Error(ec.message()).context(path_to_utf8(folder)));
  return {};
}

}  // namespace vantaglide::files
