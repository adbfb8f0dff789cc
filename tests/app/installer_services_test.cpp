#include "app/installer_services.h"

#include <gtest/gtest.h>

#include "app/deployment.h"
#include "support/environment.h"
#include "util/known_folders.h"

namespace vantaglide::app {
namespace {

// The variables as they are, even empty; the deployment's feed where it is unset. The folders of
// what runs elevated come from the system, never from a variable the user's programs can set.
TEST(InstallerPlaces, ComeFromTheEnvironmentOrTheDefaults) {
  struct Case {
    std::optional<std::string> feed, local_app_data, system_root;
    std::string want_feed;
    std::filesystem::path want_driver_folder;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::string(deployment::update_feed_url()),
       "VantaGlide"},
      {"", R"(C:\Users\Ann\AppData\Local)", R"(D:\Win)", "",
       std::filesystem::path(R"(C:\Users\Ann\AppData\Local)") / "VantaGlide"},
      {"http://127.0.0.1:1/f.json", std::nullopt, std::nullopt, "http://127.0.0.1:1/f.json",
       "VantaGlide"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnvironment variables({{"VANTAGLIDE_UPDATE_URL", c.feed},
                                          {"LOCALAPPDATA", c.local_app_data},
                                          {"SystemRoot", c.system_root},
                                          {"ProgramFiles", c.system_root}});
    const auto places = InstallerPlaces::from_environment();
    EXPECT_EQ(places.feed_url, c.want_feed);
    EXPECT_EQ(places.driver_folder, c.want_driver_folder);
    EXPECT_EQ(places.system_root, known_folders::windows_folder());
    EXPECT_EQ(places.admin_folder, known_folders::program_files_folder() + R"(\VantaGlide)");
    EXPECT_FALSE(places.system_root.starts_with(R"(D:\)") || places.admin_folder.starts_with("D:"));
  }
}

}  // namespace
}  // namespace vantaglide::app
