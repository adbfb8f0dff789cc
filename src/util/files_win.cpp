// write_atomic and create_atomic with Win32 calls: a new temporary file, flushed to disk, then
// moved to the target in one step (over it, or only where there is none). Paths stay UTF-16
// throughout (path::c_str is wide on Windows).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "util/files.h"
#include "util/win32.h"

namespace vantaglide::files {

namespace {

enum class Existing { Replace, Keep };

// A virus scanner or the search indexer opens a file the moment it is written and holds it for
// a while, without sharing its deletion: the move fails with a sharing violation while they
// hold the fresh temporary, and with "access denied" while they hold the target it replaces.
// Ten tries 100 ms apart (about a second) outlast them; anything else fails at once.
constexpr int kMoveAttempts = 10;
constexpr std::chrono::milliseconds kMoveRetryPause{100};

DWORD move_into_place(const std::filesystem::path& from, const std::filesystem::path& to,
                      DWORD flags) {
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), flags)) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                      error == ERROR_ACCESS_DENIED;
    if (!held || attempt == kMoveAttempts) {
      return error;
    }
    std::this_thread::sleep_for(kMoveRetryPause);
  }
}

Result<void> write_whole(const std::filesystem::path& path, std::string_view content,
                         Existing existing) {
  // OwnerOnly needs nothing here: the file inherits the data folder's access rules, and the
  // data folder lives in the user's own profile.
  const auto temp = temporary_sibling(path);
  auto failed = [](const std::filesystem::path& where, DWORD code) {
    auto error = win32::error_from_code(code);
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
      error = Error(error.message(), ErrorKind::AlreadyExists);
    }
    return std::unexpected(error.context(path_to_utf8(where)));
  };
  win32::UniqueHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return failed(temp, GetLastError());

  DWORD error = ERROR_SUCCESS;
  for (std::size_t done = 0; done < content.size() && error == ERROR_SUCCESS;) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), content.data() + done, chunk, &written, nullptr)) {
      error = GetLastError();
    } else {
      done += written;
    }
  }
  if (error == ERROR_SUCCESS && !FlushFileBuffers(file.get())) error = GetLastError();
  file.reset();
  const DWORD move = existing == Existing::Replace
                         ? MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
                         : MOVEFILE_WRITE_THROUGH;  // fails with ERROR_ALREADY_EXISTS if there
  if (error == ERROR_SUCCESS) error = move_into_place(temp, path, move);
  if (error != ERROR_SUCCESS) {
    DeleteFileW(temp.c_str());
    return failed(path, error);
  }
  return {};
}

}  // namespace

Result<void> write_atomic(const std::filesystem::path& path, std::string_view content,
                          Access /*access*/) {
  return write_whole(path, content, Existing::Replace);
}

Result<void> create_atomic(const std::filesystem::path& path, std::string_view content,
                           Access /*access*/) {
  return write_whole(path, content, Existing::Keep);
}

// Files in the user's own data folder inherit its access rules, which keep other users out.
OthersCanRead keep_to_owner(const std::filesystem::path&) { return OthersCanRead::No; }

}  // namespace vantaglide::files
