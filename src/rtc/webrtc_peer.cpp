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

#include <atomic>
#include <mutex>
#include <set>

#include "rtc/peer_connection.h"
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

template <class T>
struct GUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GUnref<T>>;

// Waits for a webrtcbin promise; its error (if any) becomes the result.
Result<GstStructure*> wait_promise(GstPromise* promise, std::string_view what) {
  GstPromiseResult outcome = gst_promise_wait(promise);
  if (outcome != GST_PROMISE_RESULT_REPLIED) {
    return fail(std::string(what) + " was interrupted");
  }
  const GstStructure* reply = gst_promise_get_reply(promise);
  if (reply != nullptr && gst_structure_has_field(reply, "error")) {
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return fail(std::string(what) + ": " + message);
  }
  return const_cast<GstStructure*>(reply);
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
    char* user = g_uri_escape_string(std::string(username).c_str(), nullptr, FALSE);
    char* pass = g_uri_escape_string(std::string(credential).c_str(), nullptr, FALSE);
    std::string out = scheme + "://" + user + ":" + pass + "@" + rest;
    g_free(user);
    g_free(pass);
    return out;
  }
  return {};
}

PeerState peer_state(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return PeerState::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return PeerState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return PeerState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return PeerState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return PeerState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return PeerState::Closed;
  }
  return PeerState::New;
}

// A data channel the car opened, fed by the channel's signals.
class GstDataChannel final : public DataChannel {
 public:
  GstDataChannel(GstWebRTCDataChannel* channel, std::string label)
      : DataChannel(std::move(label)),
        channel_(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel))) {}

  ~GstDataChannel() override {
    for (auto id : handlers_) g_signal_handler_disconnect(channel_, id);
    gst_object_unref(channel_);
  }

  // Connects the channel's signals. A handler holds the object only weakly, so a channel the
  // session has let go of is not kept alive by the stack.
  static void attach(const std::shared_ptr<GstDataChannel>& self) {
    auto connect = [&](const char* signal, GCallback callback) {
      auto* data = new std::weak_ptr<GstDataChannel>(self);
      self->handlers_.push_back(g_signal_connect_data(
          self->channel_, signal, callback, data,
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
  GstWebRTCDataChannel* channel_;
  std::vector<gulong> handlers_;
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

  ~GstPeerConnection() override {
    close();
    for (auto& [object, id] : handlers_) g_signal_handler_disconnect(object, id);
    for (auto& [pad, id] : probes_) {
      gst_pad_remove_probe(pad, id);
      gst_object_unref(pad);
    }
    if (rtpbin_ != nullptr) gst_object_unref(rtpbin_);
    if (pipeline_ != nullptr) gst_object_unref(pipeline_);
  }

  Result<void> answer(std::string_view offer_sdp) override {
    auto payload_type = choose_h264_payload_type(offer_sdp);
    if (!payload_type) return fail("the offer has no H.264 video with packetization-mode=1");
    GstSDPMessage* offer = nullptr;
    if (gst_sdp_message_new_from_text(std::string(offer_sdp).c_str(), &offer) != GST_SDP_OK) {
      return fail("the offer is not valid SDP");
    }
    if (auto linked = link_video(*payload_type); !linked) {
      gst_sdp_message_free(offer);
      return linked;
    }
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      gst_sdp_message_free(offer);
      return fail("cannot start the WebRTC pipeline");
    }

    auto* remote = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, offer);
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc_, "set-remote-description", remote, promise);
    auto set_remote = wait_promise(promise, "set-remote-description");
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(remote);
    if (!set_remote) return std::unexpected(set_remote.error());

    promise = gst_promise_new();
    g_signal_emit_by_name(webrtc_, "create-answer", nullptr, promise);
    auto created = wait_promise(promise, "create-answer");
    GstWebRTCSessionDescription* answer = nullptr;
    if (created && *created != nullptr) {
      gst_structure_get(*created, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    }
    gst_promise_unref(promise);
    if (!created) return std::unexpected(created.error());
    if (answer == nullptr) return fail("create-answer gave no answer");

    promise = gst_promise_new();
    g_signal_emit_by_name(webrtc_, "set-local-description", answer, promise);
    auto set_local = wait_promise(promise, "set-local-description");
    gst_promise_unref(promise);
    gchar* answer_text = gst_sdp_message_as_text(answer->sdp);
    negotiated_pt_ = first_video_payload_type(answer_text);
    g_free(answer_text);
    gst_webrtc_session_description_free(answer);
    if (!set_local) return std::unexpected(set_local.error());
    watch_incoming_rtcp();
    return {};
  }

  std::optional<std::string> local_description() override {
    GstWebRTCSessionDescription* desc = nullptr;
    g_object_get(webrtc_, "local-description", &desc, nullptr);
    if (desc == nullptr) return std::nullopt;
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_copy(desc->sdp, &sdp);
    gst_webrtc_session_description_free(desc);
    GstWebRTCICEGatheringState gathering;
    g_object_get(webrtc_, "ice-gathering-state", &gathering, nullptr);
    // webrtcbin never writes the end-of-candidates mark; the car needs it to stop waiting.
    if (gathering == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE && gst_sdp_message_medias_len(sdp) > 0) {
      gst_sdp_media_add_attribute(const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, 0)),
                                  "end-of-candidates", "");
    }
    gchar* text = gst_sdp_message_as_text(sdp);
    std::string out = text;
    g_free(text);
    gst_sdp_message_free(sdp);
    return out;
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
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", index, text.c_str());
    return {};
  }

  Result<void> write_sample(std::span<const std::uint8_t> access_unit,
                            std::chrono::nanoseconds duration) override {
    std::lock_guard lock(write_mutex_);
    if (closed_) return fail("the peer connection is closed");
    GstBuffer* buffer = gst_buffer_new_memdup(access_unit.data(), access_unit.size());
    if (next_pts_ == GST_CLOCK_TIME_NONE) next_pts_ = running_time();
    GST_BUFFER_PTS(buffer) = next_pts_;
    GST_BUFFER_DTS(buffer) = next_pts_;
    GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(duration.count());
    // The RTP clock advances by the nominal frame interval, whatever the wall clock did.
    next_pts_ += static_cast<GstClockTime>(duration.count());
    GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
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
    if (pipeline_ != nullptr) gst_element_set_state(pipeline_, GST_STATE_NULL);
  }

 private:
  explicit GstPeerConnection(PeerEvents events)
      : events_(std::make_shared<PeerEvents>(std::move(events))) {}

  Result<void> build(const PeerSettings& settings) {
    ssrc_ = settings.ssrc;
    pipeline_ = gst_pipeline_new(nullptr);
    gst_object_ref_sink(pipeline_);
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    appsrc_ = gst_element_factory_make("appsrc", nullptr);
    pay_ = gst_element_factory_make("rtph264pay", nullptr);
    if (webrtc_ == nullptr || appsrc_ == nullptr || pay_ == nullptr) {
      return fail("GStreamer lacks webrtcbin, appsrc or rtph264pay");
    }
    gst_bin_add_many(GST_BIN(pipeline_), appsrc_, pay_, webrtc_, nullptr);

    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    gst_bus_set_sync_handler(bus, &GstPeerConnection::on_bus_message, nullptr, nullptr);
    gst_object_unref(bus);

    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    configure_ice(settings);

    GstCaps* caps = gst_caps_from_string(
        "video/x-h264,stream-format=byte-stream,alignment=au");
    g_object_set(appsrc_, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE,
                 "do-timestamp", FALSE, nullptr);
    gst_caps_unref(caps);
    g_object_set(pay_, "config-interval", -1, "ssrc", settings.ssrc, nullptr);
    g_object_set(pay_, "aggregate-mode", 1 /* zero-latency */, nullptr);
    if (!gst_element_link(appsrc_, pay_)) return fail("cannot link appsrc to rtph264pay");

    connect(webrtc_, "notify::ice-gathering-state",
            G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, gpointer d) {
              GstWebRTCICEGatheringState state;
              g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
              auto& events = *static_cast<std::shared_ptr<PeerEvents>*>(d);
              if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE && events->gathering_complete) {
                events->gathering_complete();
              }
            }));
    connect(webrtc_, "notify::connection-state",
            G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, gpointer d) {
              GstWebRTCPeerConnectionState state;
              g_object_get(webrtc, "connection-state", &state, nullptr);
              auto& events = *static_cast<std::shared_ptr<PeerEvents>*>(d);
              if (events->state_changed) events->state_changed(peer_state(state));
            }));
    connect(webrtc_, "on-data-channel",
            G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* channel, gpointer d) {
              gchar* label = nullptr;
              g_object_get(channel, "label", &label, nullptr);
              auto wrapped = std::make_shared<GstDataChannel>(channel, label != nullptr ? label : "");
              g_free(label);
              GstDataChannel::attach(wrapped);
              auto& events = *static_cast<std::shared_ptr<PeerEvents>*>(d);
              if (events->data_channel) events->data_channel(std::move(wrapped));
            }));
    rtpbin_ = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin");
    return {};
  }

  void configure_ice(const PeerSettings& settings) {
    bool have_stun = false;
    for (const auto& server : settings.ice_servers) {
      for (const auto& url : server.urls) {
        auto gst_url = gst_ice_url(url, server.username.value_or(""), server.credential.value_or(""));
        if (gst_url.starts_with("stun") && !have_stun) {
          g_object_set(webrtc_, "stun-server", gst_url.c_str(), nullptr);
          have_stun = true;  // webrtcbin takes a single STUN server
        } else if (gst_url.starts_with("turn")) {
          gboolean added = FALSE;
          g_signal_emit_by_name(webrtc_, "add-turn-server", gst_url.c_str(), &added);
        }
      }
    }
    GObject* ice = nullptr;
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    if (ice == nullptr) return;
    g_object_set(ice, "ice-tcp", FALSE, nullptr);
    NiceAgent* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent != nullptr) {
      // UPnP discovery would delay every gathering and multicast on the LAN.
      g_object_set(agent, "upnp", FALSE, nullptr);
      NiceAddress address;
      nice_address_init(&address);
      if (!settings.bind_address.empty() &&
          nice_address_set_from_string(&address, settings.bind_address.c_str())) {
        nice_agent_add_local_address(agent, &address);
      }
      g_object_unref(agent);
    }
    g_object_unref(ice);
  }

  Result<void> link_video(std::uint8_t payload_type) {
    // rtph264pay only numbers 96..127; a lower number is rewritten on its way out.
    const bool rewrite = payload_type < 96;
    g_object_set(pay_, "pt", rewrite ? 96u : static_cast<guint>(payload_type), nullptr);
    GstPad* src = gst_element_get_static_pad(pay_, "src");
    if (rewrite) {
      gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, &GstPeerConnection::rewrite_payload_type,
                        GUINT_TO_POINTER(payload_type), nullptr);
    }
    GstPad* sink = gst_element_request_pad_simple(webrtc_, "sink_%u");
    bool linked = sink != nullptr && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
    gst_object_unref(src);
    if (!linked) {
      if (sink != nullptr) gst_object_unref(sink);
      return fail("cannot link the video track to webrtcbin");
    }
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    gst_object_unref(sink);
    if (transceiver == nullptr) return fail("webrtcbin gave the video track no transceiver");
    // No profile-level-id here: OpenH264 announces its own, and a mismatch fails negotiation.
    std::string preference =
        "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=" +
        std::to_string(payload_type) + ",ssrc=(uint)" + std::to_string(ssrc_);
    GstCaps* caps = gst_caps_from_string(preference.c_str());
    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                 "codec-preferences", caps, "do-nack", TRUE, nullptr);
    gst_caps_unref(caps);
    gst_object_unref(transceiver);
    return {};
  }

  static GstPadProbeReturn rewrite_payload_type(GstPad*, GstPadProbeInfo* info, gpointer pt) {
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
    GstIterator* it = gst_element_iterate_sink_pads(rtpbin_);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      auto* pad = GST_PAD(g_value_get_object(&item));
      gchar* name = gst_pad_get_name(pad);
      if (g_str_has_prefix(name, "recv_rtcp_sink_")) {
        gulong id = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER,
                                      &GstPeerConnection::on_incoming_rtcp,
                                      new std::shared_ptr<PeerEvents>(events_),
                                      [](gpointer d) { delete static_cast<std::shared_ptr<PeerEvents>*>(d); });
        probes_.emplace_back(GST_PAD(gst_object_ref(pad)), id);
      }
      g_free(name);
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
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
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      // An error from sctpenc is the usual sign that the car closed first.
      logger().debug("webrtc pipeline: {}: {}", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)),
                     error != nullptr ? error->message : "error");
      if (error != nullptr) g_error_free(error);
    }
    // Nobody reads this bus; dropping a message means unreffing it, or the pipeline leaks.
    gst_message_unref(message);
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

  GstClockTime running_time() const {
    GstClock* clock = gst_element_get_clock(pipeline_);
    if (clock == nullptr) return 0;
    GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    GstClockTime base = gst_element_get_base_time(pipeline_);
    return now > base ? now - base : 0;
  }

  std::shared_ptr<PeerEvents> events_;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;  // owned by the pipeline
  GstElement* appsrc_ = nullptr;
  GstElement* pay_ = nullptr;
  GstElement* rtpbin_ = nullptr;  // our reference
  std::vector<std::pair<GObject*, gulong>> handlers_;
  std::vector<std::pair<GstPad*, gulong>> probes_;
  std::optional<std::uint8_t> negotiated_pt_;
  std::uint32_t ssrc_ = 0;
  std::mutex write_mutex_;
  std::atomic<bool> closed_{false};
  GstClockTime next_pts_ = GST_CLOCK_TIME_NONE;
};

}  // namespace

PeerConnectionFactory webrtc_peer_factory() { return &GstPeerConnection::create; }

}  // namespace vantaglide::rtc
