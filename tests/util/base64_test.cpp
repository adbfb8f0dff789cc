#include "util/base64.h"

#include <gtest/gtest.h>

namespace vantaglide::base64 {
namespace {

TEST(Base64, EncodesUrlSafeWithoutPadding) {
  std::vector<std::uint8_t> bytes{0xfb, 0xff, 0xfe};
  EXPECT_EQ(encode_url(bytes), "-__-");
  EXPECT_EQ(encode_url(std::vector<std::uint8_t>{0, 0, 0}), "AAAA");
  EXPECT_EQ(encode_url(std::vector<std::uint8_t>{0xff}), "_w");
  EXPECT_EQ(encode_url(std::vector<std::uint8_t>{}), "");
}

TEST(Base64, DecodesStrictly) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  for (auto [text, ok] :
       {Case{"AAAA", true}, Case{"-__-", true}, Case{"_w", true}, Case{"", true},
        Case{"AA=", false}, Case{"AA==", false}, Case{"AA+A", false}, Case{"AA/A", false},
        Case{"A", false}, Case{"_x", false}, Case{"AA A", false}, Case{"AAAA\n", false},
        // Bytes above 0x7f would otherwise decode as '_': "\xc3\xa9" ("é") like "__".
        Case{"AA\xc3\xa9", false}, Case{"AA\xff\xff", false}, Case{"AAA\x80", false},
        Case{std::string_view("AA\0A", 4), false}}) {
    auto decoded = decode_url(text);
    EXPECT_EQ(decoded.has_value(), ok) << "'" << text << "'";
    if (!ok) {
      EXPECT_EQ(decoded.error().kind(), ErrorKind::InvalidData);
    }
  }
  EXPECT_EQ(decode_url("-__-").value(), (std::vector<std::uint8_t>{0xfb, 0xff, 0xfe}));
}

}  // namespace
}  // namespace vantaglide::base64
