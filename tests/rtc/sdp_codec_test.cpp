#include "rtc/sdp_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace vantaglide::rtc {
namespace {

std::string offer(std::string_view video_mline, std::string_view attributes) {
  return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n" +
         std::string(video_mline) + "\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=recvonly\r\n" +
         std::string(attributes) +
         "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\n";
}

TEST(SdpCodec, ChoosesTheOffersOwnNumberForSendableH264) {
  const std::string chromium_like =
      "a=rtpmap:96 VP8/90000\r\n"
      "a=rtpmap:102 H264/90000\r\na=fmtp:102 "
      "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"
      "a=rtpmap:104 H264/90000\r\na=fmtp:104 "
      "level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f\r\n"
      "a=rtpmap:106 H264/90000\r\na=fmtp:106 "
      "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
      "a=rtpmap:112 H264/90000\r\na=fmtp:112 "
      "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=64001f\r\n";
  struct Case {
    std::string mline, attrs;
    std::optional<std::uint8_t> pt;
  };
  const Case cases[] = {
      {"m=video 9 UDP/TLS/RTP/SAVPF 96 102 104 106 112", chromium_like, 106},  // 42e01f preferred
      {"m=video 9 UDP/TLS/RTP/SAVPF 96 102 112", chromium_like, 102},          // then baseline
      {"m=video 9 UDP/TLS/RTP/SAVPF 112 96", chromium_like, 112},           // then any mode-1 H.264
      {"m=video 9 UDP/TLS/RTP/SAVPF 96 104", chromium_like, std::nullopt},  // mode 0 only
      {"m=video 9 UDP/TLS/RTP/SAVPF 35",
       "a=rtpmap:35 h264/90000\r\na=fmtp:35 PROFILE-LEVEL-ID=42E01F; packetization-mode=1\r\n", 35},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_h264_payload_type(offer(c.mline, c.attrs)), c.pt) << c.mline;
  EXPECT_EQ(choose_h264_payload_type("v=0\r\nm=audio 9 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"),
            std::nullopt);
}

TEST(SdpCodec, FindsAHeaderExtensionWeMaySendInTheOneByteForm) {
  constexpr std::string_view kUri = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
  const std::string mline = "m=video 9 UDP/TLS/RTP/SAVPF 96";
  struct Case {
    std::string attrs;
    std::optional<std::uint8_t> id;
  };
  const Case cases[] = {
      {"a=extmap:4 urn:3gpp:video-orientation\r\na=extmap:5 " + std::string(kUri) + "\r\n", 5},
      {"a=extmap:12/recvonly " + std::string(kUri) + "\r\n", 12},
      {"a=extmap:3/sendrecv " + std::string(kUri) + " extra\r\n", 3},
      {"a=extmap:5/sendonly " + std::string(kUri) + "\r\n", std::nullopt},  // car to us only
      {"a=extmap:15 " + std::string(kUri) + "\r\n", std::nullopt},  // needs the two-byte form
      {"a=extmap:0 " + std::string(kUri) + "\r\n", std::nullopt},
      {"a=extmap:5 " + std::string(kUri) + "-v2\r\n", std::nullopt},
      {"a=extmap:4 urn:3gpp:video-orientation\r\n", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(video_extension_id(offer(mline, c.attrs), kUri), c.id) << c.attrs;
  // Only the video section counts.
  const std::string audio_first = "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=extmap:5 " +
                                  std::string(kUri) + "\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n";
  EXPECT_EQ(video_extension_id(audio_first, kUri), std::nullopt);
}

TEST(SdpCodec, ReadsTheFirstVideoPayloadType) {
  EXPECT_EQ(first_video_payload_type(offer("m=video 9 UDP/TLS/RTP/SAVPF 106 107", "")), 106);
  EXPECT_EQ(first_video_payload_type("v=0\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\n"),
            std::nullopt);
}

}  // namespace
}  // namespace vantaglide::rtc
