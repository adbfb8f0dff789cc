#include "shell/settings.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace vantaglide::settings {
namespace {

using testing::TempFolder;

TEST(Settings, ParseDisplayMode) {
  struct Case {
    std::string_view text;
    std::expected<bool, std::string> mode;
  };
  using E = std::unexpected<std::string>;
  const Case cases[] = {
      {"duplicate", false},
      {"MIRROR", false},
      {"extension", true},
      {"  Extend\r\n", true},
      {"extended", E("unknown display mode 'extended' (duplicate or extend)")},
      {" Sideways ", E("unknown display mode 'sideways' (duplicate or extend)")},
      {"", E("unknown display mode '' (duplicate or extend)")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_display_mode(c.text), c.mode) << c.text;
}

class SettingsFiles : public ::testing::Test {
 protected:
  TempFolder dir_;
};

TEST_F(SettingsFiles, LoadReadsWordsLeniently) {
  struct Case {
    std::string display, touch;
    bool extend, allowed;
  };
  const Case cases[] = {
      {"  Extend\r\n", "ON\n", true, true},
      {"MIRROR", "on", false, true},
      {"extension", "yes", true, false},
      {"extended", "1", false, false},  // unknown word: the default stays
      {"duplicate", "", false, false},
  };
  for (const auto& c : cases) {
    testing::write_file(dir_ / "display-mode.txt", c.display);
    testing::write_file(dir_ / "touch.txt", c.touch);
    auto settings = Settings::load(dir_.path());
    EXPECT_EQ(settings->extend_mode(), c.extend) << c.display;
    EXPECT_EQ(settings->touch_allowed(), c.allowed) << c.touch;
  }
}

TEST_F(SettingsFiles, MissingFilesKeepTheDefaultsAndTheFirstSaveCreatesThem) {
  auto folder = dir_ / "not" / "yet";
  auto settings = Settings::load(folder);
  EXPECT_FALSE(settings->extend_mode());
  EXPECT_FALSE(std::filesystem::exists(folder));
  settings->set_display_mode(true);
  settings->set_touch_allowed(true);
  EXPECT_EQ(testing::read_file(folder / "display-mode.txt"), "extend");
  EXPECT_EQ(testing::read_file(folder / "touch.txt"), "on");
  settings->set_display_mode(false);
  settings->set_touch_allowed(false);
  EXPECT_EQ(testing::read_file(folder / "display-mode.txt"), "duplicate");
  EXPECT_EQ(testing::read_file(folder / "touch.txt"), "off");
}

TEST_F(SettingsFiles, AnUnreadableFileIsNamedAndReadsAsTheDefault) {
  testing::LogCapture log;
  std::filesystem::create_directory(dir_ / "display-mode.txt");
  testing::write_file(dir_ / "touch.txt", "on");
  auto settings = Settings::load(dir_.path());
  EXPECT_FALSE(settings->extend_mode());
  EXPECT_TRUE(settings->touch_allowed());
  EXPECT_EQ(log.text().substr(log.text().find(" WARN")),
            " WARN vantaglide_host::settings: could not read the display mode (extend), so it is "
            "off: " +
                (dir_ / "display-mode.txt").string() +
                ": this is a folder where a file belongs; move it away\n");
}

TEST_F(SettingsFiles, FailedSaveWarnsAndKeepsTheNewValue) {
  testing::LogCapture log;
  testing::write_file(dir_ / "blocker", "");  // a file where the data folder should be
  auto settings = Settings::load(dir_ / "blocker");
  settings->set_display_mode(true);
  settings->set_touch_allowed(true);
  EXPECT_TRUE(settings->extend_mode());
  EXPECT_TRUE(settings->touch_allowed());
  // The reason after the colon is the system's own text.
  auto lines = log.text();
  EXPECT_NE(lines.find(" WARN vantaglide_host::settings: could not save the display mode: "),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find(" WARN vantaglide_host::settings: could not save the touch setting: "),
            std::string::npos)
      << lines;
}

}  // namespace
}  // namespace vantaglide::settings
