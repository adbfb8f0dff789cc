#include "rtc/rtcp.h"

#include <gtest/gtest.h>

#include <tuple>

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

void put32(Bytes& p, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A report block about `ssrc`: fraction lost, jitter, last SR and its delay are told apart.
void put_block(Bytes& p, std::size_t at, std::uint32_t ssrc, std::uint8_t lost) {
  put32(p, at, ssrc);
  p[at + 4] = lost;
  put32(p, at + 12, 0x00000384);  // jitter
  put32(p, at + 16, 0x11223344);  // last SR
  put32(p, at + 20, 0x00018000);  // delay since it: 1.5 s
}

TEST(ReportBlock, FindsTheBlockAboutOurSourceInReceiverAndSenderReports) {
  auto rr = packet(201, 2, 1 + 2 * 6);  // two blocks: another source's, then ours
  put_block(rr, 8, 0x99, 10);
  put_block(rr, 32, 0x1234, 26);
  auto sr = packet(200, 1, 6 + 6);
  put_block(sr, 28, 0x1234, 3);
  for (const auto& [name, bytes, lost] : {std::tuple{"receiver report", compound({rr, nack()}), 26},
                                          std::tuple{"sender report", compound({pli(), sr}), 3}}) {
    auto block = report_block(bytes, 0x1234);
    ASSERT_TRUE(block) << name;
    EXPECT_EQ(block->fraction_lost, lost) << name;
    EXPECT_EQ(block->jitter, 900u) << name;
    EXPECT_EQ(block->last_sr, 0x11223344u) << name;
    EXPECT_EQ(block->delay_since_last_sr, 0x18000u) << name;
  }
}

TEST(ReportBlock, NoneWhenAbsentOrCutShort) {
  auto rr = packet(201, 1, 1 + 6);
  put_block(rr, 8, 0x99, 10);
  EXPECT_FALSE(report_block(rr, 0x1234));   // about another source
  auto claims_two = packet(201, 2, 1 + 6);  // counts two blocks, holds one
  put_block(claims_two, 8, 0x99, 10);
  EXPECT_FALSE(report_block(claims_two, 0x1234));
  EXPECT_FALSE(report_block(compound({pli(), nack()}), 0x1234));
}

TEST(Rtcp, NacksAndSenderReportTimes) {
  EXPECT_TRUE(has_nack(compound({receiver_report(), nack()})));
  EXPECT_FALSE(has_nack(compound({receiver_report(), pli(), packet(205, 15, 4)})));  // TWCC

  auto sr = packet(200, 0, 6);
  put32(sr, 8, 0xaabbccdd);   // NTP seconds
  put32(sr, 12, 0xeeff0011);  // NTP fraction
  EXPECT_EQ(sender_report_time(compound({sr, receiver_report()})), 0xccddeeffu);
  EXPECT_FALSE(sender_report_time(receiver_report()));
}

}  // namespace
}  // namespace vantaglide::rtc
