#include "util/text.h"

#include <gtest/gtest.h>

namespace vantaglide::text {
namespace {

TEST(Text, SplitsAtRunsOfUnicodeWhiteSpace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_unicode_whitespace("  car1 \t input\u00a0extra\r"),
            (V{"car1", "input", "extra"}));
  EXPECT_EQ(split_unicode_whitespace("a\u3000b\u2003c"), (V{"a", "b", "c"}));
  EXPECT_EQ(split_unicode_whitespace(" \t "), V{});
  EXPECT_EQ(split_unicode_whitespace("h\u00e9llo"), V{"h\u00e9llo"});
}

TEST(Text, TrimsUnicodeAndAscii) {
  EXPECT_EQ(trim_unicode("\u2003 key \n"), "key");
  EXPECT_EQ(trim_unicode("  "), "");
  EXPECT_EQ(trim_ascii("\t x y \r\n"), "x y");
}

TEST(Text, ValidatesUtf8) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  for (auto [text, valid] :
       {Case{"plain", true}, Case{"\xc3\xa9", true}, Case{"\xf0\x9f\x9a\x97", true},
        Case{"\xc3", false}, Case{"\xc0\xaf", false}, Case{"\xed\xa0\x80", false},
        Case{"\xff", false}, Case{"\xf4\x90\x80\x80", false}}) {
    EXPECT_EQ(is_valid_utf8(text), valid) << text;
  }
}

TEST(Text, FoldsAsciiCaseOnly) {
  EXPECT_EQ(ascii_lower("MiRROR \u00c9"), "mirror \u00c9");
  EXPECT_TRUE(iequals_ascii("AUTO", "auto"));
  EXPECT_FALSE(iequals_ascii("auto ", "auto"));
}

}  // namespace
}  // namespace vantaglide::text
