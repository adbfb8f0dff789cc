#include "rtc/rtcp.h"

#include <gtest/gtest.h>

namespace vantaglide::rtc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Minimal RTCP packets: header (V=2, count/format, type, length in words - 1) and a body.
Bytes packet(std::uint8_t type, std::uint8_t format, std::size_t body_words) {
  Bytes p(4 + body_words * 4, 0xab);
  p[0] = static_cast<std::uint8_t>(0x80 | format);
  p[1] = type;
  p[2] = 0;
  p[3] = static_cast<std::uint8_t>(body_words);
  return p;
}
Bytes receiver_report() { return packet(201, 1, 7); }
Bytes pli() { return packet(206, 1, 2); }
Bytes fir() { return packet(206, 4, 4); }
Bytes nack() { return packet(205, 1, 3); }
Bytes remb() { return packet(206, 15, 4); }

Bytes compound(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(KeyframeRequests, OnlyPliAndFirPassInTheirOrder) {
  struct Case {
    const char* name;
    Bytes compound;
    std::vector<std::uint8_t> formats;
  };
  const Case cases[] = {
      {"reports only", compound({receiver_report(), nack(), remb()}), {}},
      {"one pli", compound({receiver_report(), pli()}), {1}},
      {"several", compound({pli(), receiver_report(), fir(), pli()}), {1, 4, 1}},
      {"truncated tail",
       [] {
         auto c = compound({pli(), fir()});
         c.resize(c.size() - 2);
         return c;
       }(),
       {1}},
      {"not version 2",
       [] {
         auto c = pli();
         c[0] = 0x41;
         return c;
       }(),
       {}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> formats;
    for (const auto& p : keyframe_requests(c.compound)) {
      EXPECT_EQ(p.type, 206) << c.name;
      formats.push_back(p.format);
    }
    EXPECT_EQ(formats, c.formats) << c.name;
  }
}

TEST(KeyframeRequests, KeepsWholePackets) {
  auto c = compound({receiver_report(), fir()});
  auto kept = keyframe_requests(c);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].bytes.size(), fir().size());
  EXPECT_EQ(kept[0].bytes.data(), c.data() + receiver_report().size());
}

}  // namespace
}  // namespace vantaglide::rtc
