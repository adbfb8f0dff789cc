#include "util/hidden_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantaglide::process {
namespace {

using Args = std::vector<std::string>;

TEST(ChildCommandLine, ArgumentsAreQuotedTheWayTheRuntimeReadsThemBack) {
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
  // The parameters alone (an elevated start names the program apart), a leading empty one kept.
  EXPECT_EQ(argument_line(Args{"", "two words", ""}), R"("" "two words" "")");
  EXPECT_EQ(argument_line(Args{}), "");
  EXPECT_EQ(command_line("tar", Args{}), "tar");
}

}  // namespace
}  // namespace vantaglide::process
