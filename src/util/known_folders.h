// Folders of the system itself, read from the system rather than from environment variables,
// which any program of the user can set: what runs elevated is found through these.
#pragma once

#include <string>

namespace vantaglide::known_folders {

// The Windows folder (C:\Windows) and the 64-bit Program Files folder, as full paths in UTF-8.
// Elsewhere, and when Windows cannot say, their usual places.
std::string windows_folder();
std::string program_files_folder();

}  // namespace vantaglide::known_folders
