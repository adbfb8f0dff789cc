#include "app/data_folder.h"

#include "util/environment.h"
#include "util/files.h"

namespace vantaglide::app {

std::filesystem::path data_folder() {
  if (auto data = environment_variable("VANTAGLIDE_DATA")) return files::path_from_utf8(*data);
  std::filesystem::path base;
  if (auto local = environment_variable("LOCALAPPDATA")) {
    base = files::path_from_utf8(*local);
  } else if (auto xdg = environment_variable("XDG_DATA_HOME")) {
    base = files::path_from_utf8(*xdg);
  } else {
    base = files::path_from_utf8(environment_variable("HOME").value_or(".")) / ".local" / "share";
  }
  return base / "VantaGlide";
}

}  // namespace vantaglide::app
