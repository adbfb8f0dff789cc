// write_atomic with Win32 calls: a new temporary file, flushed to disk, then moved over the
// target in one step. Paths stay UTF-16 throughout (path::c_str is wide on Windows).
#include <windows.h>

#include <algorithm>

#include "util/files.h"
#include "util/win32.h"

namespace vantaglide::files {

Result<void> write_atomic(const std::filesystem::path& path, std::string_view content,
                          Access /*access*/) {
  // OwnerOnly needs nothing here: the file inherits the data folder's access rules, and the
  // data folder lives in the user's own profile.
  const auto temp = temporary_sibling(path);
  auto failed = [](const std::filesystem::path& where, DWORD code) {
    return std::unexpected(win32::error_from_code(code).context(path_to_utf8(where)));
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
  if (error == ERROR_SUCCESS && !MoveFileExW(temp.c_str(), path.c_str(),
                                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
  }
  if (error != ERROR_SUCCESS) {
    DeleteFileW(temp.c_str());
    return failed(path, error);
  }
  return {};
}

// Files in the user's own data folder inherit its access rules, which keep other users out.
OthersCanRead keep_to_owner(const std::filesystem::path&) { return OthersCanRead::No; }

}  // namespace vantaglide::files
