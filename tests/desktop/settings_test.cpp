#include "desktop/settings.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "util/process_flags.h"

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

// The flags and remembered paths are process-wide; each test starts from the defaults.
class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    flags::extend_mode = false;
    flags::touch_allowed = false;
  }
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
    SetUp();
    testing::write_file(dir_ / "display-mode.txt", c.display);
    testing::write_file(dir_ / "touch.txt", c.touch);
    load_settings(dir_.path());
    EXPECT_EQ(extend_mode(), c.extend) << c.display;
    EXPECT_EQ(touch_allowed(), c.allowed) << c.touch;
  }
}

TEST_F(SettingsFiles, MissingFilesKeepTheDefaultsAndTheFirstSaveCreatesThem) {
  auto folder = dir_ / "not" / "yet";
  load_settings(folder);
  EXPECT_FALSE(extend_mode());
  EXPECT_FALSE(std::filesystem::exists(folder));
  set_display_mode(true);
  set_touch_allowed(true);
  EXPECT_EQ(testing::read_file(folder / "display-mode.txt"), "extend");
  EXPECT_EQ(testing::read_file(folder / "touch.txt"), "on");
  set_display_mode(false);
  set_touch_allowed(false);
  EXPECT_EQ(testing::read_file(folder / "display-mode.txt"), "duplicate");
  EXPECT_EQ(testing::read_file(folder / "touch.txt"), "off");
}

TEST_F(SettingsFiles, AnUnreadableFileIsNamedAndReadsAsTheDefault) {
  testing::LogCapture log;
  std::filesystem::create_directory(dir_ / "display-mode.txt");
  testing::write_file(dir_ / "touch.txt", "on");
  load_settings(dir_.path());
  EXPECT_FALSE(extend_mode());
  EXPECT_TRUE(touch_allowed());
  EXPECT_EQ(log.text().substr(log.text().find(" WARN")),
            " WARN vantaglide_host::settings: could not read the display mode (extend), so it is "
            "off: " +
                (dir_ / "display-mode.txt").string() +
                ": this is a folder where a file belongs; move it away\n");
}

TEST_F(SettingsFiles, FailedSaveWarnsAndKeepsTheNewValue) {
  testing::LogCapture log;
  testing::write_file(dir_ / "blocker", "");  // a file where the data folder should be
  load_settings(dir_ / "blocker");
  set_display_mode(true);
  set_touch_allowed(true);
  EXPECT_TRUE(extend_mode());
  EXPECT_TRUE(touch_allowed());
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
