#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

#include "util/text.h"

#ifdef _WIN32
#include <io.h>
#endif

namespace vantaglide::files {
namespace {

Error system_error(int err, const std::filesystem::path& path) {
  return Error(std::generic_category().message(err),
               err == ENOENT ? ErrorKind::NotFound : ErrorKind::Other)
      .context(path.string());
}

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  auto name = path.filename().string() + ".tmp-" + std::to_string(rng() % 1000000000ULL);
  return path.parent_path() / name;
}

}  // namespace

Result<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno != 0 ? errno : ENOENT;
    return std::unexpected(system_error(err, path));
  }
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(system_error(EIO, path));
  if (!text::is_valid_utf8(content)) {
    return std::unexpected(
        Error("stream did not contain valid UTF-8", ErrorKind::InvalidData).context(path.string()));
  }
  return content;
}

Result<void> write_atomic(const std::filesystem::path& path, std::string_view content,
                          Access access) {
  const auto temp = temporary_sibling(path);
#ifdef _WIN32
  // Windows has no owner-only mode bits; the data folder's ACL already limits access.
  (void)access;
  int fd = ::_open(temp.string().c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                   _S_IREAD | _S_IWRITE);
#else
  mode_t mode = access == Access::OwnerOnly ? 0600 : 0644;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
#endif
  if (fd < 0) return std::unexpected(system_error(errno, temp));

  int err = 0;
  for (std::size_t done = 0; done < content.size() && err == 0;) {
    auto n = ::write(fd, content.data() + done, static_cast<unsigned>(content.size() - done));
    if (n < 0) {
      if (errno != EINTR) err = errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
#ifndef _WIN32
  if (err == 0 && ::fsync(fd) != 0) err = errno;
#endif
  if (::close(fd) != 0 && err == 0) err = errno;

  std::error_code ec;
  if (err == 0) {
    std::filesystem::rename(temp, path, ec);
    if (ec) err = ec.value();
  }
  if (err != 0) {
    std::filesystem::remove(temp, ec);
    return std::unexpected(system_error(err, path));
  }
  return {};
}

Result<void> create_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(Error(ec.message()).context(folder.string()));
  return {};
}

}  // namespace vantaglide::files
