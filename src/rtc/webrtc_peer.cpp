// The peer connection on GStreamer's webrtcbin:
//   appsrc (H.264 access units) -> rtph264pay -> webrtcbin
// webrtcbin and libnice run their own threads; no GLib main loop is needed.
#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "rtc/peer_connection.h"
#include "rtc/playout_delay.h"
#include "rtc/playout_delay_controller.h"
#include "rtc/rtcp.h"
#include "rtc/sdp_codec.h"
#include "util/log.h"

namespace vantaglide::rtc {
namespace {

spdlog::logger& logger() { return log::get("vantaglide_host::rtc_sender"); }

void ensure_gstreamer() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// Every reference (or copy) this file owns sits in a GRef, which gives it up the way its type
// wants: one overload per type, and none by default, so a type without one here does not
// compile instead of being released with the wrong call.
// Objects: g_object_unref for plain GObjects, gst_object_unref (the same, traced) for GstObjects.
void unref(GObject* p) { g_object_unref(p); }
void unref(NiceAgent* p) { g_object_unref(p); }
void unref(GstElement* p) { gst_object_unref(p); }
void unref(GstPad* p) { gst_object_unref(p); }
void unref(GstBus* p) { gst_object_unref(p); }
void unref(GstClock* p) { gst_object_unref(p); }
void unref(GstWebRTCRTPTransceiver* p) { gst_object_unref(p); }
void unref(GstWebRTCDataChannel* p) { gst_object_unref(p); }
void unref(GstRTPHeaderExtension* p) { gst_object_unref(p); }
// Mini objects.
void unref(GstCaps* p) { gst_caps_unref(p); }
void unref(GstPromise* p) { gst_promise_unref(p); }
void unref(GstMessage* p) { gst_message_unref(p); }
void unref(GstBuffer* p) { gst_buffer_unref(p); }
// Boxed copies and plain allocations.
void unref(GstIterator* p) { gst_iterator_free(p); }
void unref(GstSDPMessage* p) { gst_sdp_message_free(p); }
void unref(GstWebRTCSessionDescription* p) { gst_webrtc_session_description_free(p); }
void unref(GError* p) { g_error_free(p); }
void unref(gchar* p) { g_free(p); }

template <class T>
struct GUnref {
  void operator()(T* p) const { unref(p); }
};
template <class T>
using GRef = std::unique_ptr<T, GUnref<T>>;

// Owns a GstObject that came floating (gst_pipeline_new, gst_element_factory_make): sinking
// turns the floating reference into ours, so a bin that adds the object takes one of its own.
template <class T>
GRef<T> adopt_floating(T* object) {
  return GRef<T>(object != nullptr ? static_cast<T*>(gst_object_ref_sink(object)) : nullptr);
}

// A reference of our own to a GstObject we were only lent.
template <class T>
GRef<T> new_ref(T* object) {
  return GRef<T>(static_cast<T*>(gst_object_ref(object)));
}

// Lets a C function write a T** out parameter (transfer full) straight into a GRef; what it
// wrote is taken over at the end of the full expression, also when the call reports failure.
template <class T>
class OutRef {
 public:
  explicit OutRef(GRef<T>& ref) : ref_(ref) {}
  OutRef(const OutRef&) = delete;
  OutRef& operator=(const OutRef&) = delete;
  ~OutRef() { ref_.reset(raw_); }
  operator T**() { return &raw_; }

 private:
  GRef<T>& ref_;
  T* raw_ = nullptr;
};

template <class T>
OutRef<T> out_ref(GRef<T>& ref) {
  return OutRef<T>(ref);
}

// An object, boxed or string property: g_object_get hands out a new reference or a copy.
template <class T>
GRef<T> get_owned(gpointer object, const char* property) {
  T* value = nullptr;
  g_object_get(object, property, &value, nullptr);
  return GRef<T>(value);
}

// A boxed or object field: gst_structure_get hands out a copy or a new reference.
template <class T>
GRef<T> structure_get_owned(const GstStructure* structure, const char* field, GType type) {
  T* value = nullptr;
  gst_structure_get(structure, field, type, &value, nullptr);
  return GRef<T>(value);
}

// A GValue that drops whatever it holds when it goes.
struct OwnedValue {
  OwnedValue() = default;
  OwnedValue(const OwnedValue&) = delete;
  OwnedValue& operator=(const OwnedValue&) = delete;
  ~OwnedValue() { g_value_unset(&value); }
  GValue value = G_VALUE_INIT;
};

// Waits for a webrtcbin promise; its error (if any) becomes the result. The reply belongs to
// the promise and lives only as long as it does.
Result<const GstStructure*> wait_promise(GstPromise* promise, std::string_view what) {
  GstPromiseResult outcome = gst_promise_wait(promise);
  if (outcome != GST_PROMISE_RESULT_REPLIED) {
    return fail(std::string(what) + " was interrupted");
  }
  const GstStructure* reply = gst_promise_get_reply(promise);
  if (reply != nullptr && gst_structure_has_field(reply, "error")) {
    auto error = structure_get_owned<GError>(reply, "error", G_TYPE_ERROR);
    return fail(std::string(what) + ": " + (error ? error->message : "unknown error"));
  }
  return reply;
}

// "stun:host:port" -> "stun://host:port", the form webrtcbin takes.
std::string gst_ice_url(std::string_view url, std::string_view username,
                        std::string_view credential) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  std::string rest(url.substr(colon + 1));
  if (rest.starts_with("//")) rest.erase(0, 2);
  if (scheme == "stun" || scheme == "stuns") return scheme + "://" + rest;
  if (scheme == "turn" || scheme == "turns") {
    // Credentials go into the URL's user part, escaped so ':' and '@' keep their meaning.
    GRef<gchar> user(g_uri_escape_string(std::string(username).c_str(), nullptr, FALSE));
    GRef<gchar> pass(g_uri_escape_string(std::string(credential).c_str(), nullptr, FALSE));
    return scheme + "://" + user.get() + ":" + pass.get() + "@" + rest;
  }
  return {};
}

PeerState peer_state(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
      return PeerState::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return PeerState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return PeerState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return PeerState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return PeerState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return PeerState::Closed;
  }
  return PeerState::New;
}

// A data channel the car opened, fed by the channel's signals.
class GstDataChannel final : public DataChannel {
 public:
  // The signal only lends `channel`; the wrapper keeps a reference of its own.
  GstDataChannel(GstWebRTCDataChannel* channel, std::string label)
      : DataChannel(std::move(label)), channel_(new_ref(channel)) {}

  ~GstDataChannel() override {
    for (auto id : handlers_) g_signal_handler_disconnect(channel_.get(), id);
  }

  // Connects the channel's signals. A handler holds the object only weakly, so a channel the
  // session has let go of is not kept alive by the stack.
  static void attach(const std::shared_ptr<GstDataChannel>& self) {
    auto connect = [&](const char* signal, GCallback callback) {
      auto* data = new std::weak_ptr<GstDataChannel>(self);
      self->handlers_.push_back(g_signal_connect_data(
          self->channel_.get(), signal, callback, data,
          [](gpointer d, GClosure*) { delete static_cast<std::weak_ptr<GstDataChannel>*>(d); },
          GConnectFlags(0)));
    };
    connect("on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel*, gchar* text, gpointer d) {
              if (auto self = static_cast<std::weak_ptr<GstDataChannel>*>(d)->lock()) {
                self->deliver(Message{text != nullptr ? text : "", false});
              }
            }));
    connect("on-message-data", G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* bytes, gpointer d) {
              if (auto self = static_cast<std::weak_ptr<GstDataChannel>*>(d)->lock()) {
                gsize size = 0;
                auto* data = static_cast<const char*>(
                    bytes != nullptr ? g_bytes_get_data(bytes, &size) : nullptr);
                self->deliver(Message{std::string(data != nullptr ? data : "", size), true});
              }
            }));
    connect("on-close", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer d) {
              if (auto self = static_cast<std::weak_ptr<GstDataChannel>*>(d)->lock()) {
                self->mark_closed();
              }
            }));
  }

 private:
  GRef<GstWebRTCDataChannel> channel_;
  std::vector<gulong> handlers_;
};

// Keeps the playout delay the packets ask for in step with the link, from the car's RTCP: the
// loss it reports (NACKs, report blocks) and the round trip its report blocks give against
// the sender reports that went out. Called on the stack's RTCP threads.
class PlayoutDelayWatch {
 public:
  using Clock = std::chrono::steady_clock;
  using Ms = std::chrono::milliseconds;

  PlayoutDelayWatch(GRef<GstRTPHeaderExtension> extension, std::uint32_t ssrc)
      : extension_(std::move(extension)), ssrc_(ssrc) {}

  void set_frame_interval(std::chrono::nanoseconds interval) {
    frame_interval_ns_.store(interval.count(), std::memory_order_relaxed);
  }

  void outgoing(std::span<const std::uint8_t> compound) {
    auto time = sender_report_time(compound);
    if (!time) return;
    std::lock_guard lock(mutex_);
    sent_[next_sent_++ % sent_.size()] = {*time, Clock::now()};
  }

  void incoming(std::span<const std::uint8_t> compound) {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    bool lost = has_nack(compound);
    if (auto block = report_block(compound, ssrc_)) {
      lost = lost || block->fraction_lost > 0;
      if (auto rtt = round_trip(*block, now)) {
        const auto frame = std::chrono::duration_cast<Ms>(
            std::chrono::nanoseconds(frame_interval_ns_.load(std::memory_order_relaxed)));
        controller_.measured(*rtt, Ms(block->jitter / 90), frame);  // 90 kHz video clock
      }
    }
    if (lost) controller_.loss_seen(now);
    if (auto change = controller_.update(now)) {
      set_playout_delay(extension_.get(), change->delay);
      logger().info("playout delay {} ms: {}", change->delay.count(), change->reason);
    }
  }

 private:
  // Arrival - the echoed report's departure - the time the car held it.
  std::optional<Ms> round_trip(const ReportBlock& block, Clock::time_point now) const {
    if (block.last_sr == 0) return std::nullopt;
    for (const auto& [time, at] : sent_) {
      if (time != block.last_sr || at == Clock::time_point{}) continue;
      const auto held = std::chrono::nanoseconds(
          static_cast<std::int64_t>(block.delay_since_last_sr) * 1'000'000'000 / 65536);
      return std::max(Ms{0}, std::chrono::duration_cast<Ms>(now - at - held));
    }
    return std::nullopt;
  }

  GRef<GstRTPHeaderExtension> extension_;
  const std::uint32_t ssrc_;
  std::atomic<std::int64_t> frame_interval_ns_{33'333'333};
  std::mutex mutex_;
  PlayoutDelayController controller_;
  std::array<std::pair<std::uint32_t, Clock::time_point>, 8> sent_{};  // the last reports
  std::size_t next_sent_ = 0;
};

class GstPeerConnection final : public PeerConnection {
 public:
  static Result<std::unique_ptr<PeerConnection>> create(const PeerSettings& settings,
                                                        PeerEvents events) {
    ensure_gstreamer();
    auto peer = std::unique_ptr<GstPeerConnection>(new GstPeerConnection(std::move(events)));
    if (auto built = peer->build(settings); !built) return std::unexpected(built.error());
    return peer;
  }

  // The references themselves go with the members, the pipeline's last.
  ~GstPeerConnection() override {
    close();
    for (auto& [object, id] : handlers_) g_signal_handler_disconnect(object, id);
    for (auto& [pad, id] : probes_) gst_pad_remove_probe(pad.get(), id);
  }

  Result<void> answer(std::string_view offer_sdp) override {
    auto payload_type = choose_h264_payload_type(offer_sdp);
    if (!payload_type) return fail("the offer has no H.264 video with packetization-mode=1");
    GRef<GstSDPMessage> offer;
    if (gst_sdp_message_new_from_text(std::string(offer_sdp).c_str(), out_ref(offer)) !=
        GST_SDP_OK) {
      return fail("the offer is not valid SDP");
    }
    const auto playout_delay_id = video_extension_id(offer_sdp, kPlayoutDelayUri);
    if (auto linked = link_video(*payload_type, playout_delay_id); !linked) return linked;
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      return fail("cannot start the WebRTC pipeline");
    }

    // The description takes the SDP message over. Signal arguments are only lent to
    // webrtcbin: the description and each promise stay ours to drop.
    GRef<GstWebRTCSessionDescription> remote(
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, offer.release()));
    GRef<GstPromise> promise(gst_promise_new());
    g_signal_emit_by_name(webrtc_.get(), "set-remote-description", remote.get(), promise.get());
    if (auto set_remote = wait_promise(promise.get(), "set-remote-description"); !set_remote) {
      return std::unexpected(set_remote.error());
    }

    promise.reset(gst_promise_new());
    g_signal_emit_by_name(webrtc_.get(), "create-answer", nullptr, promise.get());
    auto created = wait_promise(promise.get(), "create-answer");
    if (!created) return std::unexpected(created.error());
    GRef<GstWebRTCSessionDescription> answer;
    if (*created != nullptr) {
      answer = structure_get_owned<GstWebRTCSessionDescription>(
          *created, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION);
    }
    if (!answer) return fail("create-answer gave no answer");

    promise.reset(gst_promise_new());
    g_signal_emit_by_name(webrtc_.get(), "set-local-description", answer.get(), promise.get());
    auto set_local = wait_promise(promise.get(), "set-local-description");
    GRef<gchar> answer_text(gst_sdp_message_as_text(answer->sdp));
    negotiated_pt_ = first_video_payload_type(answer_text.get());
    if (!set_local) return std::unexpected(set_local.error());
    watch_incoming_rtcp();
    watch_outgoing_rtcp();
    return {};
  }

  std::optional<std::string> local_description() override {
    auto desc = get_owned<GstWebRTCSessionDescription>(webrtc_.get(), "local-description");
    if (!desc) return std::nullopt;
    GRef<GstSDPMessage> sdp;
    gst_sdp_message_copy(desc->sdp, out_ref(sdp));
    GstWebRTCICEGatheringState gathering;
    g_object_get(webrtc_.get(), "ice-gathering-state", &gathering, nullptr);
    // webrtcbin never writes the end-of-candidates mark; the car needs it to stop waiting.
    if (gathering == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE &&
        gst_sdp_message_medias_len(sdp.get()) > 0) {
      gst_sdp_media_add_attribute(const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp.get(), 0)),
                                  "end-of-candidates", "");
    }
    GRef<gchar> text(gst_sdp_message_as_text(sdp.get()));
    return std::string(text.get());
  }

  std::optional<std::uint8_t> negotiated_payload_type() const override { return negotiated_pt_; }

  std::vector<std::uint32_t> ssrcs() const override { return {ssrc_}; }

  Result<void> add_ice_candidate(const IceCandidate& candidate) override {
    if (closed_) return fail("the peer connection is closed");
    // The bundle carries everything on the first m-line unless the car says otherwise.
    guint index = candidate.sdp_mline_index.value_or(0);
    std::string text = candidate.candidate;
    if (text.empty()) return {};  // an empty candidate only marks the end of the list
    if (!text.starts_with("candidate:")) return fail("not an ICE candidate: " + text);
    g_signal_emit_by_name(webrtc_.get(), "add-ice-candidate", index, text.c_str());
    return {};
  }

  Result<void> write_sample(std::span<const std::uint8_t> access_unit,
                            std::chrono::nanoseconds duration,
                            std::chrono::steady_clock::time_point captured_at) override {
    std::lock_guard lock(write_mutex_);
    if (closed_) return fail("the peer connection is closed");
    if (playout_delay_) playout_delay_->set_frame_interval(duration);
    GRef<GstBuffer> buffer(gst_buffer_new_memdup(access_unit.data(), access_unit.size()));
    const GstClockTime pts = capture_running_time(captured_at);
    GST_BUFFER_PTS(buffer.get()) = pts;
    GST_BUFFER_DTS(buffer.get()) = pts;
    GST_BUFFER_DURATION(buffer.get()) = static_cast<GstClockTime>(duration.count());
    // appsrc takes the buffer over, also when it refuses it.
    GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(appsrc_.get()), buffer.release());
    if (flow != GST_FLOW_OK) {
      return fail(std::string("sending the frame failed: ") + gst_flow_get_name(flow));
    }
    return {};
  }

  void close() override {
    {
      std::lock_guard lock(write_mutex_);
      if (closed_.exchange(true)) return;
    }
    // Never called from a webrtcbin callback: stopping the pipeline there deadlocks.
    if (pipeline_ != nullptr) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  }

 private:
  explicit GstPeerConnection(PeerEvents events)
      : events_(std::make_shared<PeerEvents>(std::move(events))) {}

  Result<void> build(const PeerSettings& settings) {
    ssrc_ = settings.ssrc;
    pipeline_ = adopt_floating(gst_pipeline_new(nullptr));
    webrtc_ = adopt_floating(gst_element_factory_make("webrtcbin", nullptr));
    appsrc_ = adopt_floating(gst_element_factory_make("appsrc", nullptr));
    pay_ = adopt_floating(gst_element_factory_make("rtph264pay", nullptr));
    if (webrtc_ == nullptr || appsrc_ == nullptr || pay_ == nullptr) {
      return fail("GStreamer lacks webrtcbin, appsrc or rtph264pay");
    }
    gst_bin_add_many(GST_BIN(pipeline_.get()), appsrc_.get(), pay_.get(), webrtc_.get(), nullptr);

    GRef<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline_.get())));
    gst_bus_set_sync_handler(bus.get(), &GstPeerConnection::on_bus_message, nullptr, nullptr);

    g_object_set(webrtc_.get(), "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    configure_ice(settings);

    GRef<GstCaps> caps(gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au"));
    g_object_set(appsrc_.get(), "caps", caps.get(), "format", GST_FORMAT_TIME, "is-live", TRUE,
                 "do-timestamp", FALSE, nullptr);
    g_object_set(pay_.get(), "config-interval", -1, "ssrc", settings.ssrc, nullptr);
    g_object_set(pay_.get(), "aggregate-mode", 1 /* zero-latency */, nullptr);
    if (!gst_element_link(appsrc_.get(), pay_.get())) {
      return fail("cannot link appsrc to rtph264pay");
    }

    connect(webrtc_.get(), "notify::ice-gathering-state",
            G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, gpointer d) {
              GstWebRTCICEGatheringState state;
              g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
              auto& events = *static_cast<std::shared_ptr<PeerEvents>*>(d);
              if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE && events->gathering_complete) {
                events->gathering_complete();
              }
            }));
    connect(webrtc_.get(), "notify::connection-state",
            G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, gpointer d) {
              GstWebRTCPeerConnectionState state;
              g_object_get(webrtc, "connection-state", &state, nullptr);
              auto& events = *static_cast<std::shared_ptr<PeerEvents>*>(d);
              if (events->state_changed) events->state_changed(peer_state(state));
            }));
    connect(webrtc_.get(), "on-data-channel",
            G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* channel, gpointer d) {
              auto label = get_owned<gchar>(channel, "label");
              auto wrapped = std::make_shared<GstDataChannel>(channel, label ? label.get() : "");
              GstDataChannel::attach(wrapped);
              auto& events = *static_cast<std::shared_ptr<PeerEvents>*>(d);
              if (events->data_channel) events->data_channel(std::move(wrapped));
            }));
    rtpbin_.reset(gst_bin_get_by_name(GST_BIN(webrtc_.get()), "rtpbin"));
    return {};
  }

  void configure_ice(const PeerSettings& settings) {
    bool have_stun = false;
    for (const auto& server : settings.ice_servers) {
      for (const auto& url : server.urls) {
        auto gst_url =
            gst_ice_url(url, server.username.value_or(""), server.credential.value_or(""));
        if (gst_url.starts_with("stun") && !have_stun) {
          g_object_set(webrtc_.get(), "stun-server", gst_url.c_str(), nullptr);
          have_stun = true;  // webrtcbin takes a single STUN server
        } else if (gst_url.starts_with("turn")) {
          gboolean added = FALSE;
          g_signal_emit_by_name(webrtc_.get(), "add-turn-server", gst_url.c_str(), &added);
        }
      }
    }
    auto ice = get_owned<GObject>(webrtc_.get(), "ice-agent");
    if (!ice) return;
    g_object_set(ice.get(), "ice-tcp", FALSE, nullptr);
    if (auto agent = get_owned<NiceAgent>(ice.get(), "agent")) {
      // UPnP discovery would delay every gathering and multicast on the LAN.
      g_object_set(agent.get(), "upnp", FALSE, nullptr);
      NiceAddress address;
      nice_address_init(&address);
      if (!settings.bind_address.empty() &&
          nice_address_set_from_string(&address, settings.bind_address.c_str())) {
        nice_agent_add_local_address(agent.get(), &address);
      }
    }
  }

  // With `playout_delay_id`, every packet asks the car to show its frame without delay, under
  // the id the car's offer gave that extension.
  Result<void> link_video(std::uint8_t payload_type, std::optional<std::uint8_t> playout_delay_id) {
    // rtph264pay only numbers 96..127; a lower number is rewritten on its way out.
    const bool rewrite = payload_type < 96;
    g_object_set(pay_.get(), "pt", rewrite ? 96u : static_cast<guint>(payload_type), nullptr);
    GRef<GstPad> src(gst_element_get_static_pad(pay_.get(), "src"));
    if (rewrite) {
      gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_BUFFER,
                        &GstPeerConnection::rewrite_payload_type, GUINT_TO_POINTER(payload_type),
                        nullptr);
    }
    // A requested pad comes with a reference for the caller; webrtcbin keeps the pad itself.
    GRef<GstPad> sink(gst_element_request_pad_simple(webrtc_.get(), "sink_%u"));
    if (sink == nullptr || gst_pad_link(src.get(), sink.get()) != GST_PAD_LINK_OK) {
      return fail("cannot link the video track to webrtcbin");
    }
    auto transceiver = get_owned<GstWebRTCRTPTransceiver>(sink.get(), "transceiver");
    if (!transceiver) return fail("webrtcbin gave the video track no transceiver");
    // No profile-level-id here: OpenH264 announces its own, and a mismatch fails negotiation.
    std::string preference =
        "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=" +
        std::to_string(payload_type) + ",ssrc=(uint)" + std::to_string(ssrc_);
    GRef<GstCaps> caps(gst_caps_from_string(preference.c_str()));
    if (playout_delay_id) {
      // The payloader writes the extension; the caps field puts its line into the answer
      // (webrtcbin copies our extmap fields as they are, so only an offered one is added).
      GRef<GstRTPHeaderExtension> extension =
          adopt_floating(new_playout_delay_extension(*playout_delay_id));
      g_signal_emit_by_name(pay_.get(), "add-extension", extension.get());
      std::lock_guard lock(write_mutex_);
      playout_delay_ = std::make_shared<PlayoutDelayWatch>(std::move(extension), ssrc_);
      const std::string field = "extmap-" + std::to_string(*playout_delay_id);
      gst_caps_set_simple(caps.get(), field.c_str(), G_TYPE_STRING, kPlayoutDelayUri, nullptr);
    }
    g_object_set(transceiver.get(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                 "codec-preferences", caps.get(), "do-nack", TRUE, nullptr);
    return {};
  }

  static GstPadProbeReturn rewrite_payload_type(GstPad*, GstPadProbeInfo* info, gpointer pt) {
    // The probe's data holds the buffer's reference: make_writable consumes it and returns
    // the one (perhaps of a copy) that goes back in its place.
    GstBuffer* buffer = gst_pad_probe_info_get_buffer(info);
    buffer = gst_buffer_make_writable(buffer);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp)) {
      gst_rtp_buffer_set_payload_type(&rtp, static_cast<guint8>(GPOINTER_TO_UINT(pt)));
      gst_rtp_buffer_unmap(&rtp);
    }
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
  }

  // The car's RTCP reaches rtpbin as whole compound packets; each one holding a keyframe
  // request asks for one keyframe. rtpsession's own force-key-unit events to appsrc are
  // ignored, so no request counts twice.
  void watch_incoming_rtcp() {
    if (rtpbin_ == nullptr) return;
    GRef<GstIterator> it(gst_element_iterate_sink_pads(rtpbin_.get()));
    while (true) {
      OwnedValue item;  // holds a reference to the pad until the next round
      if (gst_iterator_next(it.get(), &item.value) != GST_ITERATOR_OK) break;
      auto* pad = GST_PAD(g_value_get_object(&item.value));
      GRef<gchar> name(gst_pad_get_name(pad));
      if (g_str_has_prefix(name.get(), "recv_rtcp_sink_")) {
        gulong id = gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER, &GstPeerConnection::on_incoming_rtcp,
            new std::shared_ptr<PeerEvents>(events_),
            [](gpointer d) { delete static_cast<std::shared_ptr<PeerEvents>*>(d); });
        probes_.emplace_back(new_ref(pad), id);
        watch_playout_delay(pad, &PlayoutDelayWatch::incoming);
      }
    }
  }

  // The playout delay follows the car's reports and our sender reports, seen as plain RTCP
  // on rtpbin's side of the transport.
  void watch_outgoing_rtcp() {
    if (rtpbin_ == nullptr || playout_delay_ == nullptr) return;
    GRef<GstIterator> it(gst_element_iterate_src_pads(rtpbin_.get()));
    while (true) {
      OwnedValue item;
      if (gst_iterator_next(it.get(), &item.value) != GST_ITERATOR_OK) break;
      auto* pad = GST_PAD(g_value_get_object(&item.value));
      GRef<gchar> name(gst_pad_get_name(pad));
      if (g_str_has_prefix(name.get(), "send_rtcp_src_")) {
        watch_playout_delay(pad, &PlayoutDelayWatch::outgoing);
      }
    }
  }

  using RtcpReader = void (PlayoutDelayWatch::*)(std::span<const std::uint8_t>);
  struct PlayoutDelayProbe {
    std::shared_ptr<PlayoutDelayWatch> watch;
    RtcpReader read;
  };

  void watch_playout_delay(GstPad* pad, RtcpReader read) {
    if (playout_delay_ == nullptr) return;
    gulong id = gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        +[](GstPad*, GstPadProbeInfo* info, gpointer d) {
          auto& probe = *static_cast<PlayoutDelayProbe*>(d);
          GstBuffer* buffer = gst_pad_probe_info_get_buffer(info);
          GstMapInfo map;
          if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            ((*probe.watch).*probe.read)({map.data, map.size});
            gst_buffer_unmap(buffer, &map);
          }
          return GST_PAD_PROBE_OK;
        },
        new PlayoutDelayProbe{playout_delay_, read},
        [](gpointer d) { delete static_cast<PlayoutDelayProbe*>(d); });
    probes_.emplace_back(new_ref(pad), id);
  }

  static GstPadProbeReturn on_incoming_rtcp(GstPad*, GstPadProbeInfo* info, gpointer d) {
    GstBuffer* buffer = gst_pad_probe_info_get_buffer(info);
    GstMapInfo map;
    if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      bool asks = !keyframe_requests({map.data, map.size}).empty();
      gst_buffer_unmap(buffer, &map);
      auto& events = *static_cast<std::shared_ptr<PeerEvents>*>(d);
      if (asks && events->keyframe_requested) events->keyframe_requested();
    }
    return GST_PAD_PROBE_OK;
  }

  static GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer) {
    // Nobody reads this bus; dropping a message means unreffing it, or the pipeline leaks: a
    // sync handler that answers GST_BUS_DROP owns the message it was passed.
    GRef<GstMessage> dropped(message);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GRef<GError> error;
      gst_message_parse_error(message, out_ref(error), nullptr);
      // An error from sctpenc is the usual sign that the car closed first.
      logger().debug("webrtc pipeline: {}: {}", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)),
                     error != nullptr ? error->message : "error");
    }
    return GST_BUS_DROP;
  }

  void connect(GstElement* element, const char* signal, GCallback callback) {
    auto* data = new std::shared_ptr<PeerEvents>(events_);
    gulong id = g_signal_connect_data(
        element, signal, callback, data,
        [](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<PeerEvents>*>(d); },
        GConnectFlags(0));
    handlers_.emplace_back(G_OBJECT(element), id);
  }

  // The capture moment on the pipeline's running time: always in the past, so nothing between
  // appsrc and the network holds the buffer back for its moment to come, and strictly later
  // than the last buffer's.
  GstClockTime capture_running_time(std::chrono::steady_clock::time_point captured_at) {
    const GstClockTime now = running_time();
    const auto age = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now() - captured_at)
                         .count();
    GstClockTime pts = now;
    if (age > 0)
      pts = static_cast<GstClockTime>(age) < now ? now - static_cast<GstClockTime>(age) : 0;
    if (last_pts_ != GST_CLOCK_TIME_NONE && pts <= last_pts_) pts = last_pts_ + 1;
    last_pts_ = pts;
    return pts;
  }

  GstClockTime running_time() const {
    GRef<GstClock> clock(gst_element_get_clock(pipeline_.get()));
    if (clock == nullptr) return 0;
    GstClockTime now = gst_clock_get_time(clock.get());
    GstClockTime base = gst_element_get_base_time(pipeline_.get());
    return now > base ? now - base : 0;
  }

  std::shared_ptr<PeerEvents> events_;
  // Members are destroyed in reverse order: our element references before the pipeline.
  GRef<GstElement> pipeline_;
  GRef<GstElement> webrtc_;  // the pipeline holds these three too
  GRef<GstElement> appsrc_;
  GRef<GstElement> pay_;
  GRef<GstElement> rtpbin_;
  std::vector<std::pair<GObject*, gulong>> handlers_;  // on webrtc_, which outlives them
  std::vector<std::pair<GRef<GstPad>, gulong>> probes_;
  std::optional<std::uint8_t> negotiated_pt_;
  std::uint32_t ssrc_ = 0;
  std::shared_ptr<PlayoutDelayWatch> playout_delay_;  // with the extension only
  std::mutex write_mutex_;
  std::atomic<bool> closed_{false};
  GstClockTime last_pts_ = GST_CLOCK_TIME_NONE;
};

}  // namespace

PeerConnectionFactory webrtc_peer_factory() { return &GstPeerConnection::create; }

void prepare_webrtc() {
  ensure_gstreamer();
  // Every DTLS element without a certificate of its own shares one that the process makes
  // when the first such element is made; webrtcbin's transports are such elements. The rest
  // are what a session's transport and RTP session are made of: making one of each now loads
  // their plugins and classes, which the first session would otherwise wait for.
  for (const char* name : {"webrtcbin", "rtph264pay", "appsrc", "dtlsdec", "dtlssrtpenc",
                           "dtlssrtpdec", "nicesrc", "nicesink", "sctpenc", "sctpdec", "rtpbin",
                           "rtprtxsend", "rtpstorage", "rtpfunnel", "srtpenc", "srtpdec"}) {
    GRef<GstElement> element = adopt_floating(gst_element_factory_make(name, nullptr));
  }
}

}  // namespace vantaglide::rtc
