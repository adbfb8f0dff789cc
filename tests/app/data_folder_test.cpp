#include "app/data_folder.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "support/environment.h"

namespace vantaglide::app {
namespace {

using testing::ScopedEnvironment;

TEST(DataFolder, FirstMatchWins) {
  using Env = std::map<std::string, std::optional<std::string>>;
  const std::optional<std::string> unset;
  struct Case {
    Env env;
    std::string folder;
  };
  const Case cases[] = {
      {{{"VANTAGLIDE_DATA", "/x/data"}, {"LOCALAPPDATA", "/l"}}, "/x/data"},
      {{{"VANTAGLIDE_DATA", ""}, {"LOCALAPPDATA", "/l"}}, ""},
#ifndef _WIN32  // Windows keeps the environment in UTF-16; tests/win32 sets a lone surrogate
      {{{"VANTAGLIDE_DATA", "/bad\xff"}, {"LOCALAPPDATA", "/l"}}, "/l/VantaGlide"},
#endif
      {{{"VANTAGLIDE_DATA", unset}, {"LOCALAPPDATA", "/l"}, {"XDG_DATA_HOME", "/x"}},
       "/l/VantaGlide"},
      {{{"VANTAGLIDE_DATA", unset}, {"LOCALAPPDATA", unset}, {"XDG_DATA_HOME", "/x"}},
       "/x/VantaGlide"},
      {{{"VANTAGLIDE_DATA", unset},
        {"LOCALAPPDATA", unset},
        {"XDG_DATA_HOME", unset},
        {"HOME", "/home/u"}},
       "/home/u/.local/share/VantaGlide"},
      {{{"VANTAGLIDE_DATA", unset},
        {"LOCALAPPDATA", unset},
        {"XDG_DATA_HOME", unset},
        {"HOME", unset}},
       "./.local/share/VantaGlide"},
  };
  for (const auto& c : cases) {
    ScopedEnvironment env(c.env);
    EXPECT_EQ(data_folder(), std::filesystem::path(c.folder));
  }
}

}  // namespace
}  // namespace vantaglide::app
