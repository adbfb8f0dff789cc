#include "streaming/signal_payloads.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantaglide::streaming {
namespace {

using nlohmann::json;

TEST(SignalPayloads, Kinds) {
  EXPECT_EQ(payload_kind(json::parse(R"({"kind":"offer","sdp":"x"})")), PayloadKind::Offer);
  EXPECT_EQ(payload_kind(json::parse(R"({"sdp":"x","kind":"keyframe"})")), PayloadKind::Keyframe);
  for (auto text : {R"({"kind":"Offer"})", R"({"kind":7})", R"({"sdp":"x"})", R"(["offer"])",
                    R"("offer")", "null"}) {
    EXPECT_EQ(payload_kind(json::parse(text)), std::nullopt) << text;
  }
}

TEST(SignalPayloads, Viewports) {
  struct Case {
    const char* payload;
    std::optional<display::Mode> mode;
  };
  const Case cases[] = {
      {R"({"w":1921,"h":1081,"fps":90})", display::Mode{1920, 1080, 60}},
      {R"({"w":1280,"h":720,"fps":0})", display::Mode{1280, 720, 30}},
      {R"({"w":1280,"h":720})", display::Mode{1280, 720, 30}},
      {R"({"w":320,"h":240,"fps":45})", display::Mode{320, 240, 45}},
      {R"({"w":7680,"h":4320,"fps":60})", display::Mode{7680, 4320, 60}},
      {R"({"w":319,"h":720,"fps":30})", std::nullopt},
      {R"({"w":1280,"h":4321,"fps":30})", std::nullopt},
      {R"({"w":1280.0,"h":720,"fps":30})", std::nullopt},  // not an integer: reads as 0
      {R"({"w":-1280,"h":720,"fps":30})", std::nullopt},
      {R"({"w":"1280","h":720,"fps":30})", std::nullopt},
      {R"({"w":1280,"h":720,"fps":30.5})", display::Mode{1280, 720, 30}},
      {R"({"w":4294968576,"h":720,"fps":30})",
       display::Mode{1280, 720, 30}},  // narrowed to 32 bits
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_viewport(json::parse(c.payload)), c.mode) << c.payload;
}

TEST(SignalPayloads, IceCandidates) {
  auto ok = parse_ice_candidate(json::parse(
      R"({"candidate":"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":null})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->sdp_mid, "0");
  EXPECT_EQ(ok->sdp_mline_index, 0);
  EXPECT_EQ(ok->username_fragment, std::nullopt);

  struct Case {
    const char* candidate;
    const char* error;
  };
  const Case bad[] = {
      {R"({"sdpMid":"0"})", "missing field `candidate`"},
      {R"({"candidate":5})", "`candidate` is not a string"},
      {R"({"candidate":"c","sdpMLineIndex":70000})",
       "`sdpMLineIndex` is not a 16-bit unsigned integer or null"},
      {R"({"candidate":"c","sdpMid":3})", "`sdpMid` is not a string or null"},
      {R"("candidate:1")", "candidate is not an object"},
  };
  for (const auto& c : bad) {
    auto parsed = parse_ice_candidate(json::parse(c.candidate));
    ASSERT_FALSE(parsed) << c.candidate;
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

TEST(SignalPayloads, AnswerIsKindThenSdp) {
  EXPECT_EQ(answer_payload("v=0\r\n").dump(), R"({"kind":"answer","sdp":"v=0\r\n"})");
  EXPECT_EQ(describe({1920, 1080, 60}), "1920x1080@60");
}

}  // namespace
}  // namespace vantaglide::streaming
