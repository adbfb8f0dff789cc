// write_atomic and create_atomic with POSIX calls: O_EXCL creation with the wanted mode, fsync,
// then rename (which replaces) or link (which never does).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/files.h"

namespace vantaglide::files {

namespace {

enum class Existing { Replace, Keep };

Result<void> write_whole(const std::filesystem::path& path, std::string_view content, Access access,
                         Existing existing) {
  const auto temp = temporary_sibling(path);
  const mode_t mode = access == Access::OwnerOnly ? 0600 : 0644;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  auto failed = [&](int err) {
    return std::unexpected(Error(std::generic_category().message(err),
                                 err == EEXIST ? ErrorKind::AlreadyExists : ErrorKind::Other)
                               .context(path_to_utf8(fd < 0 ? temp : path)));
  };
  if (fd < 0) return failed(errno);

  int err = 0;
  for (std::size_t done = 0; done < content.size() && err == 0;) {
    const auto n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno != EINTR) err = errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) {
    const int moved = existing == Existing::Replace ? ::rename(temp.c_str(), path.c_str())
                                                    : ::link(temp.c_str(), path.c_str());
    if (moved != 0) err = errno;
  }
  // After a rename the temporary is gone; after a link, or a failure, it goes now.
  if (err != 0 || existing == Existing::Keep) ::unlink(temp.c_str());
  if (err != 0) return failed(err);
  return {};
}

}  // namespace

Result<void> write_atomic(const std::filesystem::path& path, std::string_view content,
                          Access access) {
  return write_whole(path, content, access, Existing::Replace);
}

Result<void> create_atomic(const std::filesystem::path& path, std::string_view content,
                           Access access) {
  return write_whole(path, content, access, Existing::Keep);
}

OthersCanRead keep_to_owner(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return OthersCanRead::No;
  if (st.st_uid != ::geteuid() || ::chmod(path.c_str(), st.st_mode & 0700) != 0) {
    return OthersCanRead::Yes;
  }
  return OthersCanRead::NoLonger;
}

}  // namespace vantaglide::files
