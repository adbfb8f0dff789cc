#include "desktop/autostart.h"

#include <gtest/gtest.h>

#include "fakes/fake_tray_shell.h"

namespace vantaglide::tray {
namespace {

using Args = std::vector<std::string>;

TEST(Autostart, ArgumentsAreQuotedTheWayTheRuntimeReadsThemBack) {
  struct Case {
    std::string_view arg, quoted;
  };
  const Case cases[] = {
      {"query", "query"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {R"(C:\dir\file.exe)", R"(C:\dir\file.exe)"},  // backslashes alone stay as they are
      {R"(C:\dir\)", R"(C:\dir\)"},                  // not quoted, so nothing to escape
      {R"(C:\my dir\)", R"("C:\my dir\\")"},         // or the last one would escape the quote
      {R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(")", R"("\"")"},
      {R"(a\"b)", R"("a\\\"b")"},  // the backslash before a quote is doubled, then escaped
      {R"(a\\ b)", R"("a\\ b")"},  // backslashes before anything else are literal
      {R"("C:\Program Files\VantaGlide\vantaglide-host.exe")",
       R"("\"C:\Program Files\VantaGlide\vantaglide-host.exe\"")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_argument(c.arg), c.quoted) << c.arg;

  const Args args = {"add", "HKCU\\Run", "/d", R"("C:\a b\x.exe")", ""};
  EXPECT_EQ(command_line("reg", args), R"(reg add HKCU\Run /d "\"C:\a b\x.exe\"" "")");
}

TEST(Autostart, RegArguments) {
  const std::string key = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)";
  testing::FakeAutostart platform;
  platform.path = R"(C:\Users\Ann Lee\vantaglide-host.exe)";

  EXPECT_TRUE(autostart_enabled(platform));
  platform.reg_succeeds = false;
  EXPECT_FALSE(autostart_enabled(platform));

  set_autostart(platform, true);
  set_autostart(platform, false);
  platform.path.reset();
  set_autostart(platform, true);  // no path, nothing to register
  EXPECT_EQ(platform.runs, (std::vector<Args>{
                               {"query", key, "/v", "VantaGlide"},
                               {"query", key, "/v", "VantaGlide"},
                               {"add", key, "/v", "VantaGlide", "/t", "REG_SZ", "/d",
                                R"("C:\Users\Ann Lee\vantaglide-host.exe")", "/f"},
                               {"delete", key, "/v", "VantaGlide", "/f"},
                           }));
}

TEST(Autostart, WithoutRegItReadsAsOff) {
  auto platform = system_autostart_platform();
  set_autostart(*platform, true);
  EXPECT_FALSE(autostart_enabled(*platform));
  EXPECT_TRUE(platform->executable_path().has_value());
}

}  // namespace
}  // namespace vantaglide::tray
