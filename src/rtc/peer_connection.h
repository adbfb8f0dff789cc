// The WebRTC stack as a car session sees it: one peer connection that answers a car's offer
// with a single H.264 video track, applies the car's trickled candidates, reports its state,
// hands over the car's data channels and its keyframe requests, and takes encoded frames.
//
// The implementation runs its own threads. Event callbacks arrive on them and must only hand
// the event on (push into a queue); they must never call back into the peer connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/ice_server.h"
#include "util/error.h"

namespace vantaglide::rtc {

enum class PeerState { New, Connecting, Connected, Disconnected, Failed, Closed };
std::string_view to_string(PeerState state);

// One trickled candidate of the remote side (the WebRTC RTCIceCandidateInit dictionary).
struct IceCandidate {
  std::string candidate;
  std::optional<std::string> sdp_mid;
  std::optional<std::uint16_t> sdp_mline_index;
  std::optional<std::string> username_fragment;
};

// A data channel the car opened. Messages are queued from the moment the channel arrives,
// so none is lost before a reader attaches. The stack's side delivers from its own threads.
// The queue is bounded: a message that would take it past kMaxQueuedMessages or
// kMaxQueuedBytes is dropped (the newest goes, what is queued stays in order).
class DataChannel {
 public:
  // Far above what the input reader is allowed to handle in the time it takes to drain
  // (1000 messages of 256 bytes a second), far below what would hurt the process.
  static constexpr std::size_t kMaxQueuedMessages = 4096;
  static constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;

  struct Message {
    std::string bytes;
    bool binary = false;
  };
  explicit DataChannel(std::string label) : label_(std::move(label)) {}
  virtual ~DataChannel() = default;

  const std::string& label() const { return label_; }
  // Called (on the stack's thread) whenever a message arrives or the channel closes; the
  // reader then drains with take_messages. Replaces any earlier callback and calls it once
  // at once when something is already waiting.
  void set_notify(std::function<void()> notify);
  // Messages that arrived since the last call, oldest first.
  std::vector<Message> take_messages();
  bool closed() const;

 protected:
  void deliver(Message message);
  void mark_closed();
  bool has_notify() const;

 private:
  void notify_now();

  const std::string label_;
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
  std::size_t queued_bytes_ = 0;
  std::function<void()> notify_;
  bool closed_ = false;
};

struct PeerEvents {
  std::function<void()> gathering_complete;
  std::function<void(PeerState)> state_changed;
  std::function<void(std::shared_ptr<DataChannel>)> data_channel;
  // One call per RTCP compound packet of the car that asks for a keyframe (PLI or FIR).
  std::function<void()> keyframe_requested;
};

struct PeerSettings {
  std::vector<IceServer> ice_servers;
  std::string bind_address;  // the one local address ICE may use
  std::uint32_t ssrc = 0;    // of the video track
};

// All operations block; callers run them off the runtime's event loop.
class PeerConnection {
 public:
  virtual ~PeerConnection() = default;

  // Sets the car's offer, then creates and sets the answer. The answer's H.264 payload type
  // follows the offer's numbering.
  virtual Result<void> answer(std::string_view offer_sdp) = 0;
  // The local description with every candidate gathered so far; none before answer().
  virtual std::optional<std::string> local_description() = 0;
  // The payload type of the negotiated H.264 codec; none before answer().
  virtual std::optional<std::uint8_t> negotiated_payload_type() const = 0;
  virtual std::vector<std::uint32_t> ssrcs() const = 0;
  virtual Result<void> add_ice_candidate(const IceCandidate& candidate) = 0;
  // Sends one H.264 access unit (Annex B) at once, stamped with the time it was captured (so
  // the RTP clock follows the real pace of capture) and lasting `duration`.
  virtual Result<void> write_sample(std::span<const std::uint8_t> access_unit,
                                    std::chrono::nanoseconds duration,
                                    std::chrono::steady_clock::time_point captured_at) = 0;
  // Tears the connection down; later calls fail. Idempotent.
  virtual void close() = 0;
};

// Builds a peer connection on the platform's WebRTC stack.
using PeerConnectionFactory = std::function<Result<std::unique_ptr<PeerConnection>>(
    const PeerSettings& settings, PeerEvents events)>;

PeerConnectionFactory webrtc_peer_factory();

// Does once, ahead of the first car, what the first peer connection would otherwise pay for
// while the car waits for its answer: the stack's plugins loaded and the process's DTLS
// certificate made. Takes a moment (a key is generated): call it off the signalling path.
void prepare_webrtc();

}  // namespace vantaglide::rtc
