#include "video/encoder_kind.h"

#include <gtest/gtest.h>

namespace vantaglide::video {
namespace {

TEST(EncoderKind, Parse) {
  struct Case {
    std::string_view text;
    std::expected<EncoderKind, std::string> kind;
  };
  using E = std::unexpected<std::string>;
  const Case cases[] = {
      {"auto", EncoderKind::Auto},
      {"AUTO", EncoderKind::Auto},
      {"hardware", EncoderKind::Hardware},
      {"HW", EncoderKind::Hardware},
      {"software", EncoderKind::Software},
      {"Sw", EncoderKind::Software},
      {" hw", E("unknown encoder ' hw' (auto, hardware or software)")},
      {"gpu", E("unknown encoder 'gpu' (auto, hardware or software)")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_encoder_kind(c.text), c.kind) << c.text;
}

}  // namespace
}  // namespace vantaglide::video
