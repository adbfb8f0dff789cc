// write_atomic and create_atomic with Win32 calls: a new temporary file, flushed to disk, then
// moved to the target in one step (over it, or only where there is none). Paths stay UTF-16
// throughout (path::c_str is wide on Windows).
#include <windows.h>

#include <algorithm>

#include "util/files.h"
#include "util/win32.h"

namespace vantaglide::files {

namespace {

enum class Existing { Replace, Keep };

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
  if (error == ERROR_SUCCESS && !MoveFileExW(temp.c_str(), path.c_str(), move)) {
    error = GetLastError();
  }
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
