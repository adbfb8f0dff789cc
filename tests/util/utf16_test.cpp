#include "util/utf16.h"

#include <gtest/gtest.h>

namespace vantaglide::utf16 {
namespace {

// Text that is valid Unicode converts exactly, both ways.
TEST(Utf16, ConvertsValidTextBothWays) {
  struct Case {
    std::u16string_view utf16;
    std::string_view utf8;
  };
  for (auto [utf16, utf8] : {
           Case{u"", ""}, Case{u"\\\\.\\DISPLAY1", "\\\\.\\DISPLAY1"},
           Case{u"Z\u00fcrich \u00e9cran",
                "Z\xc3\xbcrich \xc3\xa9"
                "cran"},                                                         // 2-byte forms
           Case{u"\u7ebf\u6761\uffff", "\xe7\xba\xbf\xe6\x9d\xa1\xef\xbf\xbf"},  // 3-byte forms
           Case{u"car \U0001F697 \U0010FFFF", "car \xf0\x9f\x9a\x97 \xf4\x8f\xbf\xbf"},  // pairs
       }) {
    EXPECT_EQ(to_utf8_lossy(utf16), utf8);
    EXPECT_EQ(to_utf8(utf16), std::string(utf8));
    EXPECT_EQ(from_utf8(utf8), utf16);
  }
}

// An unpaired surrogate: U+FFFD in the lossy direction, no text at all in the strict one.
TEST(Utf16, UnpairedSurrogates) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::u16string utf16;
    std::string lossy;
  };
  for (const auto& [utf16, lossy] : {
           Case{std::u16string{u'a', 0xD800, u'b'}, "a" + fffd + "b"},  // lone high
           Case{std::u16string{0xDC00, u'x'}, fffd + "x"},              // lone low
           Case{std::u16string{u'x', 0xD83D}, "x" + fffd},              // high at the end
           Case{std::u16string{0xDE97, 0xD83D}, fffd + fffd},           // pair the wrong way round
           Case{std::u16string{0xD83D, 0xD83D, 0xDE97}, fffd + "\xf0\x9f\x9a\x97"},
       }) {
    EXPECT_EQ(to_utf8_lossy(utf16), lossy);
    EXPECT_EQ(to_utf8(utf16), std::nullopt);
  }
}

TEST(Utf16, InvalidUtf8BytesBecomeReplacementCharacters) {
  EXPECT_EQ(from_utf8("a\xff"
                      "b"),
            u"a\ufffdb");
  EXPECT_EQ(from_utf8("\xc3"), u"\ufffd");                      // cut short
  EXPECT_EQ(from_utf8("\xed\xa0\x80"), u"\ufffd\ufffd\ufffd");  // an encoded surrogate
  EXPECT_EQ(from_utf8("\xc0\xaf"), u"\ufffd\ufffd");            // overlong
}

}  // namespace
}  // namespace vantaglide::utf16
