#include "signalling/car_signals.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "signalling/messages.h"

namespace vantaglide::signalling {
namespace {

using nlohmann::json;
using namespace from_car;

// A payload as the server relays it, read the way the host reads every signal.
CarSignal read(const std::string& payload) {
  auto message = parse(R"({"type":"signal","car_id":"c","payload":)" + payload + "}");
  EXPECT_TRUE(message) << payload;
  if (!message) return Ignored{"not a message"};
  return std::get<from_server::Signal>(*message).payload;
}

TEST(CarSignals, EveryKind) {
  struct Case {
    std::string payload;
    CarSignal expected;
  };
  rtc::IceCandidate candidate{"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host", "0", 0,
                              std::nullopt};
  const Case cases[] = {
      {R"({"kind":"offer","sdp":"v=0\r\n"})", Offer{"v=0\r\n"}},
      {R"({"sdp":"v=0","kind":"offer","extra":[1]})", Offer{"v=0"}},
      {R"({"kind":"ice","candidate":{"candidate":"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":null}})",
       Candidate{candidate}},
      {R"({"kind":"viewport","w":1920,"h":1080,"fps":60})", Viewport{{1920, 1080, 60}}},
      {R"({"kind":"stats","fps":29.5,"dropped":2,"decode_ms":4.25,"jitter_ms":30,"loss_pct":0.5,"other":"x"})",
       Stats{{29.5, 2, 4.25, 30, 0.5}}},
      {R"({"kind":"stats","fps":0,"dropped":0})", Stats{{0, 0, 0, 0, 0}}},
      {R"({"kind":"bitrate","kbps":5000})", BitrateRequest{5000}},
      {R"({"kind":"keyframe"})", KeyframeRequest{}},
      // The end of the car's candidates needs nothing.
      {R"({"kind":"ice","candidate":null})", Ignored{"end of candidates"}},
      {R"({"kind":"ice"})", Ignored{"end of candidates"}},
      {R"({"kind":"Offer"})", Ignored{"unknown kind"}},
      {R"({"kind":7})", Ignored{"payload without a string \"kind\""}},
      {R"({"sdp":"x"})", Ignored{"payload without a string \"kind\""}},
      {R"(["offer"])", Ignored{"payload is not an object"}},
      {R"({"kind":"offer","sdp":5})", Ignored{"offer without a string \"sdp\""}},
      {R"({"kind":"offer","kind":"offer","sdp":"v=0"})", Ignored{"a member is given twice"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.payload), c.expected) << c.payload;
}

TEST(CarSignals, Viewports) {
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
  for (const auto& c : cases) {
    auto payload = json::parse(c.payload);
    payload["kind"] = "viewport";
    const CarSignal expected =
        c.mode ? CarSignal(Viewport{*c.mode}) : CarSignal(Ignored{"viewport size refused"});
    EXPECT_EQ(read_car_signal(payload), expected) << c.payload;
  }
}

TEST(CarSignals, CandidatesThatCannotBeReadSayWhy) {
  const std::string long_text(kMaxCandidateBytes + 1, 'a');
  const std::pair<std::string, std::string> bad[] = {
      {R"({"sdpMid":"0"})", "missing field `candidate`"},
      {R"({"candidate":5})", "`candidate` is not a string"},
      {R"({"candidate":"c","sdpMLineIndex":70000})",
       "`sdpMLineIndex` is not a 16-bit unsigned integer or null"},
      {R"({"candidate":"c","sdpMLineIndex":-1})",
       "`sdpMLineIndex` is not a 16-bit unsigned integer or null"},
      {R"({"candidate":"c","sdpMid":3})", "`sdpMid` is not a string or null"},
      {R"({"candidate":"c","url":[]})", "`url` is not a string or null"},
      {R"("candidate:1")", "candidate is not an object"},
      {R"({"candidate":")" + long_text + R"("})", "`candidate` is longer than 4096 bytes"},
      {R"({"candidate":"c","usernameFragment":")" + long_text + R"("})",
       "`usernameFragment` is longer than 4096 bytes"},
  };
  for (const auto& [candidate, error] : bad) {
    EXPECT_EQ(read(R"({"kind":"ice","candidate":)" + candidate + "}"),
              CarSignal(BadCandidate{error}))
        << candidate;
  }
  // At the limit a candidate is still taken.
  const std::string longest(kMaxCandidateBytes, 'a');
  EXPECT_TRUE(std::holds_alternative<Candidate>(
      read(R"({"kind":"ice","candidate":{"candidate":")" + longest + R"("}})")));
}

TEST(CarSignals, StatsAndBitrateTakeOnlyTheirNumbers) {
  const std::pair<const char*, CarSignal> cases[] = {
      {R"({"kind":"stats"})", Ignored{"stats without \"fps\""}},
      {R"({"kind":"stats","fps":"30"})", Ignored{"stats with a member that is not a number"}},
      {R"({"kind":"stats","fps":30,"dropped":null})",
       Ignored{"stats with a member that is not a number"}},
      {R"({"kind":"stats","fps":30,"loss_pct":true})",
       Ignored{"stats with a member that is not a number"}},
      {R"({"kind":"stats","fps":30,"jitter_ms":[1]})",
       Ignored{"stats with a member that is not a number"}},
      {R"({"kind":"bitrate","kbps":0})", BitrateRequest{0}},
      {R"({"kind":"bitrate","kbps":-0})", BitrateRequest{0}},
      {R"({"kind":"bitrate","kbps":4294967296})", BitrateRequest{4294967295u}},
      {R"({"kind":"bitrate","kbps":18446744073709551615})", BitrateRequest{4294967295u}},
      {R"({"kind":"bitrate","kbps":5000.0})",
       Ignored{"bitrate without a non-negative integer \"kbps\""}},
      {R"({"kind":"bitrate","kbps":5e3})",
       Ignored{"bitrate without a non-negative integer \"kbps\""}},
      {R"({"kind":"bitrate","kbps":-5})",
       Ignored{"bitrate without a non-negative integer \"kbps\""}},
      {R"({"kind":"bitrate","kbps":"5000"})",
       Ignored{"bitrate without a non-negative integer \"kbps\""}},
      {R"({"kind":"bitrate"})", Ignored{"bitrate without a non-negative integer \"kbps\""}},
  };
  for (const auto& [payload, expected] : cases) EXPECT_EQ(read(payload), expected) << payload;
}

TEST(CarSignals, AnOfferLongerThanTheLimitIsIgnored) {
  auto offer = [](std::size_t bytes) {
    return R"({"kind":"offer","sdp":")" + std::string(bytes, 'a') + R"("})";
  };
  EXPECT_EQ(read(offer(kMaxSdpBytes)), CarSignal(Offer{std::string(kMaxSdpBytes, 'a')}));
  EXPECT_EQ(read(offer(kMaxSdpBytes + 1)),
            CarSignal(Ignored{"offer longer than the longest SDP taken"}));
}

// The car page reads the answer with JSON.parse; what it gets is the form it always got.
TEST(CarSignals, TheAnswerIsKindThenSdp) {
  EXPECT_EQ(to_json(to_car::Answer{"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"}),
            R"({"kind":"answer","sdp":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"})");
}

}  // namespace
}  // namespace vantaglide::signalling
