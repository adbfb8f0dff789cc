// Whole-file reads and atomic whole-file writes for the data folder, and paths from and to
// UTF-8 text.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vantaglide::files {

// A path from UTF-8 text, and back. On Windows a path built from a narrow string would take it
// as the ANSI code page; these never do.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// Reads a whole file as UTF-8 text. A missing file is ErrorKind::NotFound, content that is
// not UTF-8 is ErrorKind::InvalidData; a folder in the file's place, and other failures, carry
// a message that names the path.
Result<std::string> read_text(const std::filesystem::path& path);

enum class Access { Default, OwnerOnly };

// Replaces the file's content in one step: the text goes to a temporary file in the same
// folder, which is flushed and renamed over the target, so a crash never leaves half a file.
// The parent folder must exist. OwnerOnly creates the file readable by its owner alone (on
// Windows the data folder's own access rules apply).
Result<void> write_atomic(const std::filesystem::path& path, std::string_view content,
                          Access access = Access::Default);

// As write_atomic, for a file that must not be replaced once it exists (an identity that
// another copy of the program, started at the same moment, may have made first): when `path`
// is already there it is left as it is and the result is ErrorKind::AlreadyExists.
Result<void> create_atomic(const std::filesystem::path& path, std::string_view content,
                           Access access = Access::Default);

// Whether users other than a file's owner may read it. Where files carry permission bits (not
// on Windows, whose data folder belongs to the user), a file of ours that others can read is
// made readable by its owner alone.
enum class OthersCanRead { No, NoLonger, Yes };
OthersCanRead keep_to_owner(const std::filesystem::path& path);

// Creates the folder with all missing parents; an existing folder is fine.
Result<void> create_folders(const std::filesystem::path& folder);

// The name of a fresh temporary file beside `path` (used by write_atomic): the file's name
// followed by ".tmp-" and digits, which no reader of ours ever opens.
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

enum class Leftover { Remove, WipeThenRemove };

// How long a temporary must have been left alone before it counts as a leftover: a copy of
// the program that shares the data folder may be writing its own temporary right now.
inline constexpr std::chrono::seconds kStaleTemporaryAge{60};

// Removes the temporaries that write_atomic leaves beside `path` when the process is killed
// between creating one and renaming it: exactly the names temporary_sibling makes, last
// written at least kStaleTemporaryAge ago, nothing else. WipeThenRemove first overwrites each
// with zeros (for secrets). Failures are ignored: a leftover that cannot go, or is not old
// enough yet, is tried again at the next start.
void remove_stale_temporaries(const std::filesystem::path& path, Leftover how);

}  // namespace vantaglide::files
