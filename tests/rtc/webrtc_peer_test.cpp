// The GStreamer peer connection against a second webrtcbin playing the car, on loopback only.
#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>
#include <nice/agent.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "rtc/peer_connection.h"
#include "rtc/playout_delay.h"
#include "rtc/sdp_codec.h"

namespace vantaglide::rtc {
namespace {

using namespace std::chrono_literals;

template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

GstStructure* wait_reply(GstPromise* promise) {
  gst_promise_wait(promise);
  return const_cast<GstStructure*>(gst_promise_get_reply(promise));
}

constexpr char kPlayoutDelay[] = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";

// The car: a webrtcbin that offers to receive H.264 on `payload_type` (with the playout delay
// extension under `playout_delay_id`, as Chromium offers it), opens "input", and counts what
// arrives.
class Car {
 public:
  explicit Car(int payload_type, std::optional<int> playout_delay_id = std::nullopt)
      : playout_delay_id_(playout_delay_id) {
    pipeline_ = gst_pipeline_new("car");
    webrtc_ = gst_element_factory_make("webrtcbin", "car-webrtc");
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    GObject* ice = nullptr;
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    NiceAgent* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    NiceAddress loopback;
    nice_address_init(&loopback);
    nice_address_set_from_string(&loopback, "127.0.0.1");
    nice_agent_add_local_address(agent, &loopback);
    g_object_set(agent, "upnp", FALSE, nullptr);
    g_object_unref(agent);
    g_object_unref(ice);

    g_signal_connect(webrtc_, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, Car* car) {
                       if (GST_PAD_DIRECTION(pad) == GST_PAD_SRC) car->link_receiver(pad);
                     }),
                     this);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);

    std::string caps_text =
        "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=" +
        std::to_string(payload_type) +
        ",packetization-mode=(string)1,profile-level-id=(string)42e01f,rtcp-fb-nack-pli=(boolean)"
        "true";
    if (playout_delay_id) {
      caps_text +=
          ",extmap-" + std::to_string(*playout_delay_id) + "=(string)\"" + kPlayoutDelay + "\"";
    }
    GstCaps* caps = gst_caps_from_string(caps_text.c_str());
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                          caps, &transceiver);
    gst_caps_unref(caps);
    gst_object_unref(transceiver);
    g_signal_emit_by_name(webrtc_, "create-data-channel", "input", nullptr, &channel_);
  }

  ~Car() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (channel_ != nullptr) gst_object_unref(channel_);
    gst_object_unref(pipeline_);
  }

  std::string offer() {
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise);
    GstWebRTCSessionDescription* offer = nullptr;
    gst_structure_get(wait_reply(promise), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer,
                      nullptr);
    gst_promise_unref(promise);
    promise = gst_promise_new();
    g_signal_emit_by_name(webrtc_, "set-local-description", offer, promise);
    wait_reply(promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(offer);
    // The car here sends its candidates inside the offer instead of trickling them.
    eventually([&] {
      GstWebRTCICEGatheringState state;
      g_object_get(webrtc_, "ice-gathering-state", &state, nullptr);
      return state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE;
    });
    GstWebRTCSessionDescription* local = nullptr;
    g_object_get(webrtc_, "local-description", &local, nullptr);
    gchar* text = gst_sdp_message_as_text(local->sdp);
    std::string out = text;
    g_free(text);
    gst_webrtc_session_description_free(local);
    return out;
  }

  void accept(const std::string& answer_sdp) {
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(answer_sdp.c_str(), &sdp);
    auto* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc_, "set-remote-description", answer, promise);
    wait_reply(promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(answer);
  }

  bool channel_open() {
    GstWebRTCDataChannelState state;
    g_object_get(channel_, "ready-state", &state, nullptr);
    return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
  }
  void send(const char* text) { g_signal_emit_by_name(channel_, "send-string", text); }

  // Asks for a keyframe the way a decoder does; the RTP session turns it into a PLI.
  void request_keyframe() {
    std::lock_guard lock(mutex_);
    if (depay_ != nullptr) {
      gst_element_send_event(
          depay_, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    }
  }

  std::atomic<int> access_units{0};

  // The RTP timestamps of the packets that ended access units, in arrival order.
  std::vector<std::uint32_t> frame_timestamps() {
    std::lock_guard lock(mutex_);
    return frame_timestamps_;
  }

  // The playout delay extension's bytes of every packet received, empty where it was missing.
  std::vector<std::vector<std::uint8_t>> playout_delays() {
    std::lock_guard lock(mutex_);
    return playout_delays_;
  }

 private:
  static GstPadProbeReturn on_rtp(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* car = static_cast<Car*>(data);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtp)) {
      std::lock_guard lock(car->mutex_);
      if (gst_rtp_buffer_get_marker(&rtp)) {
        car->frame_timestamps_.push_back(gst_rtp_buffer_get_timestamp(&rtp));
      }
      if (car->playout_delay_id_) {
        gpointer data = nullptr;
        guint size = 0;
        auto& bytes = car->playout_delays_.emplace_back();
        if (gst_rtp_buffer_get_extension_onebyte_header(&rtp, *car->playout_delay_id_, 0, &data,
                                                        &size)) {
          bytes.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
        }
      }
      gst_rtp_buffer_unmap(&rtp);
    }
    return GST_PAD_PROBE_OK;
  }

  void link_receiver(GstPad* pad) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &Car::on_rtp, this, nullptr);
    GstElement* depay = gst_element_factory_make("rtph264depay", nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "signal-handoffs", TRUE, "sync", FALSE, nullptr);
    g_signal_connect(
        sink, "handoff",
        G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, Car* car) { ++car->access_units; }), this);
    gst_bin_add_many(GST_BIN(pipeline_), depay, sink, nullptr);
    gst_element_link(depay, sink);
    gst_element_sync_state_with_parent(depay);
    gst_element_sync_state_with_parent(sink);
    GstPad* sinkpad = gst_element_get_static_pad(depay, "sink");
    gst_pad_link(pad, sinkpad);
    gst_object_unref(sinkpad);
    std::lock_guard lock(mutex_);
    depay_ = depay;
  }

  GstElement* pipeline_;
  GstElement* webrtc_;
  GstWebRTCDataChannel* channel_ = nullptr;
  std::mutex mutex_;
  GstElement* depay_ = nullptr;
  std::vector<std::uint32_t> frame_timestamps_;
  std::optional<int> playout_delay_id_;
  std::vector<std::vector<std::uint8_t>> playout_delays_;
};

// An IDR access unit's worth of NAL units: enough for the payloader and depayloader.
std::vector<std::uint8_t> access_unit(bool idr) {
  static constexpr std::uint8_t kParameterSets[] = {0,    0,    0,    1,    0x67, 0x42, 0xc0, 0x1f,
                                                    0xda, 0x01, 0x40, 0x16, 0xe8, 0x40, 0,    0,
                                                    0,    1,    0x68, 0xce, 0x3c, 0x80};
  const std::uint8_t slice[] = {0,    0,   0, 1, static_cast<std::uint8_t>(idr ? 0x65 : 0x41),
                                0x88, 0x84};
  std::vector<std::uint8_t> au(std::size(kParameterSets) + std::size(slice) + 2000, 0x5a);
  std::copy(std::begin(kParameterSets), std::end(kParameterSets), au.begin());
  std::copy(std::begin(slice), std::end(slice), au.begin() + std::size(kParameterSets));
  return au;
}

struct Observed {
  std::mutex mutex;
  std::vector<PeerState> states;
  std::vector<std::shared_ptr<DataChannel>> channels;
  std::atomic<bool> gathered{false};
  std::atomic<int> keyframe_requests{0};
};

TEST(WebRtcPeer, AnswersStreamsAndHearsTheCar) {
  gst_init(nullptr, nullptr);
  auto observed = std::make_shared<Observed>();
  PeerEvents events;
  events.gathering_complete = [observed] { observed->gathered = true; };
  events.state_changed = [observed](PeerState s) {
    std::lock_guard lock(observed->mutex);
    observed->states.push_back(s);
  };
  events.data_channel = [observed](std::shared_ptr<DataChannel> c) {
    std::lock_guard lock(observed->mutex);
    observed->channels.push_back(std::move(c));
  };
  events.keyframe_requested = [observed] { ++observed->keyframe_requests; };

  // The car numbers H.264 and the extension as it likes; the answer follows it.
  Car car(97, 7);
  auto offer = car.offer();
  auto made = webrtc_peer_factory()(PeerSettings{{}, "127.0.0.1", 0x1234abcd}, std::move(events));
  ASSERT_TRUE(made) << made.error().message();
  auto& peer = **made;
  auto answered = peer.answer(offer);
  ASSERT_TRUE(answered) << answered.error().message();
  ASSERT_TRUE(eventually([&] { return observed->gathered.load(); }));
  auto answer = peer.local_description();
  ASSERT_TRUE(answer);
  EXPECT_EQ(peer.negotiated_payload_type(), 97);
  EXPECT_EQ(first_video_payload_type(*answer), 97);
  EXPECT_NE(answer->find("a=sendonly"), std::string::npos);
  EXPECT_NE(answer->find("a=end-of-candidates"), std::string::npos);
  EXPECT_NE(answer->find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(peer.ssrcs(), std::vector<std::uint32_t>{0x1234abcd});
  // The car links the stream to its track by this SSRC: it must be the one we send with.
  EXPECT_NE(answer->find("a=ssrc:" + std::to_string(0x1234abcd) + " "), std::string::npos)
      << *answer;
  EXPECT_NE(answer->find(std::string("a=extmap:7 ") + kPlayoutDelay), std::string::npos) << *answer;
  car.accept(*answer);

  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(observed->mutex);
    return std::find(observed->states.begin(), observed->states.end(), PeerState::Connected) !=
           observed->states.end();
  }));
  // Frames captured 100 ms apart and sent after an uneven wait (0 or 60 ms): the RTP clock
  // follows capture, not the sending or the nominal 33 ms duration.
  const auto first_capture = std::chrono::steady_clock::now();
  for (int i = 0; i < 20 && car.access_units < 3; ++i) {
    const auto captured = first_capture + i * 100ms;
    std::this_thread::sleep_until(captured + (i % 2 == 1 ? 60ms : 0ms));
    ASSERT_TRUE(peer.write_sample(access_unit(i == 0), 33333333ns, captured));
  }
  EXPECT_TRUE(eventually([&] { return car.access_units >= 3; }));
  const auto stamps = car.frame_timestamps();
  ASSERT_GE(stamps.size(), 3u);
  for (std::size_t i = 1; i < stamps.size(); ++i) {
    const auto step = static_cast<std::int32_t>(stamps[i] - stamps[i - 1]);
    EXPECT_NEAR(step, 9000, 900) << i;  // 100 ms at 90 kHz
  }
  // Every packet asks the car to show its frame at once: minimum 0, maximum 0.
  const auto delays = car.playout_delays();
  ASSERT_FALSE(delays.empty());
  for (const auto& bytes : delays) EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 0, 0}));

  ASSERT_TRUE(eventually([&] { return car.channel_open(); }));
  car.send(R"({"t":"down","id":0,"x":0.5,"y":0.5})");
  std::shared_ptr<DataChannel> input;
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(observed->mutex);
    if (!observed->channels.empty()) input = observed->channels.front();
    return input != nullptr;
  }));
  EXPECT_EQ(input->label(), "input");
  std::vector<DataChannel::Message> messages;
  ASSERT_TRUE(eventually([&] {
    for (auto& m : input->take_messages()) messages.push_back(std::move(m));
    return !messages.empty();
  }));
  EXPECT_EQ(messages[0].bytes, R"({"t":"down","id":0,"x":0.5,"y":0.5})");
  EXPECT_FALSE(messages[0].binary);

  car.request_keyframe();
  EXPECT_TRUE(eventually([&] {
    (void)peer.write_sample(access_unit(false), 33333333ns, std::chrono::steady_clock::now());
    return observed->keyframe_requests.load() >= 1;
  }));

  peer.close();
  EXPECT_FALSE(peer.write_sample(access_unit(false), 33333333ns, std::chrono::steady_clock::now()));
}

// The extension's three bytes for a delay set on it: minimum and maximum in 10 ms steps, the
// minimum in the upper 12 bits.
TEST(PlayoutDelayExtension, WritesTheDelaySetOnItAsMinimumAndMaximum) {
  gst_init(nullptr, nullptr);
  auto* extension = GST_RTP_HEADER_EXTENSION(gst_object_ref_sink(new_playout_delay_extension(3)));
  GstBuffer* buffer = gst_buffer_new();
  const auto written = [&](std::chrono::milliseconds delay) {
    set_playout_delay(extension, delay);
    std::vector<std::uint8_t> bytes(3, 0xee);
    const auto size = gst_rtp_header_extension_write(
        extension, buffer, GST_RTP_HEADER_EXTENSION_ONE_BYTE, buffer, bytes.data(), bytes.size());
    EXPECT_EQ(size, 3) << delay.count();
    return bytes;
  };
  using Bytes = std::vector<std::uint8_t>;
  EXPECT_EQ(written(130ms), (Bytes{0x00, 0xd0, 0x0d}));   // 13 and 13
  EXPECT_EQ(written(125ms), (Bytes{0x00, 0xd0, 0x0d}));   // rounded up
  EXPECT_EQ(written(400ms), (Bytes{0x02, 0x80, 0x28}));   // 40 and 40
  EXPECT_EQ(written(99999s), (Bytes{0xff, 0xff, 0xff}));  // what 12 bits hold
  EXPECT_EQ(written(0ms), (Bytes{0, 0, 0}));
  gst_buffer_unref(buffer);
  gst_object_unref(extension);
}

TEST(WebRtcPeer, AnswersWithNoPlayoutDelayExtensionTheCarDidNotOffer) {
  gst_init(nullptr, nullptr);
  Car car(96);
  auto made = webrtc_peer_factory()(PeerSettings{{}, "127.0.0.1", 1}, PeerEvents{});
  ASSERT_TRUE(made);
  ASSERT_TRUE((*made)->answer(car.offer()));
  auto answer = (*made)->local_description();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->find("playout-delay"), std::string::npos) << *answer;
}

TEST(WebRtcPeer, RefusesOffersWithoutSendableH264) {
  gst_init(nullptr, nullptr);
  auto made = webrtc_peer_factory()(PeerSettings{{}, "127.0.0.1", 1}, PeerEvents{});
  ASSERT_TRUE(made);
  auto answered = (*made)->answer(
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
      "a=rtpmap:96 VP8/90000\r\n");
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().message(), "the offer has no H.264 video with packetization-mode=1");
}

}  // namespace
}  // namespace vantaglide::rtc
