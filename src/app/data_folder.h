// Where the host keeps its key, its paired cars and its settings.
#pragma once

#include <filesystem>

namespace vantaglide::app {

// VANTAGLIDE_DATA as set (empty = working directory); else <base>/VantaGlide with the base
// from LOCALAPPDATA, XDG_DATA_HOME, or $HOME/.local/share. Variables that are not valid
// UTF-8 count as unset. The folder is not created here.
std::filesystem::path data_folder();

}  // namespace vantaglide::app
