#include "app/data_folder.h"

#include "util/text.h"

namespace vantaglide::app {

std::filesystem::path data_folder() {
  if (auto data = text::env_utf8("VANTAGLIDE_DATA")) return std::filesystem::path(*data);
  std::filesystem::path base;
  if (auto local = text::env_utf8("LOCALAPPDATA")) {
    base = *local;
  } else if (auto xdg = text::env_utf8("XDG_DATA_HOME")) {
    base = *xdg;
  } else {
    base = std::filesystem::path(text::env_utf8("HOME").value_or(".") + "/.local/share");
  }
  return base / "VantaGlide";
}

}  // namespace vantaglide::app
