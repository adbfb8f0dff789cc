#include "app/data_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>

namespace vantaglide::app {
namespace {

// Sets the variables the data folder depends on for one test and restores them after.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::map<std::string, std::optional<std::string>> vars) {
    for (auto& [name, value] : vars) {
      const char* old = getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
  }
  ~ScopedEnvironment() {
    for (auto& [name, value] : saved_) set(name, value);
  }

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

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
      {{{"VANTAGLIDE_DATA", "/bad\xff"}, {"LOCALAPPDATA", "/l"}}, "/l/VantaGlide"},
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
