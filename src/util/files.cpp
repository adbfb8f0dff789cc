#include "util/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <random>
#include <system_error>
#include <vector>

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

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

bool is_temporary_of(const std::filesystem::path& candidate, const std::filesystem::path& path) {
  const std::string name = path_to_utf8(candidate.filename());
  const std::string prefix = path_to_utf8(path.filename()) + std::string(kTemporaryMark);
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return std::ranges::all_of(name.substr(prefix.size()),
                             [](char c) { return c >= '0' && c <= '9'; });
}

void wipe(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return;
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  const std::string zeros(4096, '\0');
  for (std::uintmax_t done = 0; out && done < size; done += zeros.size()) {
    out.write(zeros.data(),
              static_cast<std::streamsize>(std::min<std::uintmax_t>(zeros.size(), size - done)));
  }
  out.flush();
}

}  // namespace

void remove_stale_temporaries(const std::filesystem::path& path, Leftover how) {
  std::error_code ec;
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  std::vector<std::filesystem::path> leftovers;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    // A link of such a name is removed itself, never followed (and never wiped).
    if (!is_temporary_of(it->path(), path)) continue;
    // write_atomic never makes a link, so one of such a name is never a write in progress.
    std::error_code time_error;
    if (!std::filesystem::is_symlink(it->symlink_status(time_error))) {
      const auto written = std::filesystem::last_write_time(it->path(), time_error);
      if (!time_error &&
          std::filesystem::file_time_type::clock::now() - written < kStaleTemporaryAge) {
        continue;  // another copy of the program may be about to rename it
      }
    }
    leftovers.push_back(it->path());
  }
  for (const auto& leftover : leftovers) {
    if (how == Leftover::WipeThenRemove &&
        std::filesystem::is_regular_file(std::filesystem::symlink_status(leftover, ec))) {
      wipe(leftover);
    }
    std::filesystem::remove(leftover, ec);
  }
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
