// No Windows here: the usual places, which only name the folders in what is prepared for it.
#include "util/known_folders.h"

namespace vantaglide::known_folders {

std::string windows_folder() { return R"(C:\Windows)"; }
std::string program_files_folder() { return R"(C:\Program Files)"; }

}  // namespace vantaglide::known_folders
