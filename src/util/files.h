// Whole-file reads and atomic whole-file writes for the data folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vantaglide::files {

// Reads a whole file as UTF-8 text. A missing file is ErrorKind::NotFound, content that is
// not UTF-8 is ErrorKind::InvalidData; other failures carry the system's message.
Result<std::string> read_text(const std::filesystem::path& path);

enum class Access { Default, OwnerOnly };

// Replaces the file's content in one step: the text goes to a temporary file in the same
// folder, which is flushed and renamed over the target, so a crash never leaves half a file.
// The parent folder must exist. OwnerOnly creates the file readable by its owner alone.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view content,
                          Access access = Access::Default);

// Creates the folder with all missing parents; an existing folder is fine.
Result<void> create_folders(const std::filesystem::path& folder);

}  // namespace vantaglide::files
