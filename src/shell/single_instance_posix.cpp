#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "shell/single_instance.h"

namespace vantaglide::tray {
namespace {

// XDG_RUNTIME_DIR is the user's own and lives as long as the logon, the closest match to a
// Windows logon's namespace. Without it, the temporary folder with the user id in the name.
std::filesystem::path lock_path(const std::filesystem::path& runtime_folder) {
  if (runtime_folder.is_absolute()) return runtime_folder / "vantaglide-host-agent.lock";
  std::error_code error;
  auto temp = std::filesystem::temp_directory_path(error);
  if (error) temp = "/tmp";
  return temp / ("vantaglide-host-agent-" + std::to_string(::geteuid()) + ".lock");
}

}  // namespace

bool acquire_single_instance(const std::filesystem::path& runtime_folder) {
  // Not closed on exec, so a child never keeps the lock alive after we die.
  const int fd =
      ::open(lock_path(runtime_folder).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  // In a shared temporary folder someone else may have made the file first; their lock says
  // nothing about our agents.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
    ::close(fd);
    return true;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return true;  // fd stays open: the kernel drops the lock when we end
  const bool taken = errno == EWOULDBLOCK;
  ::close(fd);
  return !taken;
}

// No tray here: an agent that holds the lock shows nothing of itself.
bool show_running_agent() { return false; }

}  // namespace vantaglide::tray
