// A peer connection that records what the session asks of it; tests fire its events.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rtc/peer_connection.h"

namespace vantaglide::testing {

class FakePeerConnection final : public rtc::PeerConnection {
 public:
  struct Script {
    bool fail_answer = false;
    bool complete_gathering = true;  // fire gathering_complete from answer()
    std::optional<std::uint8_t> payload_type = 102;
    std::optional<std::string> local_description = "v=0\r\nfake answer\r\n";
    bool reject_candidates = false;
  };

  FakePeerConnection(rtc::PeerSettings settings, rtc::PeerEvents events, Script script)
      : settings(std::move(settings)), events(std::move(events)), script_(script) {}

  Result<void> answer(std::string_view offer_sdp) override {
    std::lock_guard lock(mutex);
    offers.emplace_back(offer_sdp);
    if (script_.fail_answer) return fail("set-remote-description: bad offer");
    if (script_.complete_gathering && events.gathering_complete) events.gathering_complete();
    return {};
  }
  std::optional<std::string> local_description() override { return script_.local_description; }
  std::optional<std::uint8_t> negotiated_payload_type() const override {
    return script_.payload_type;
  }
  std::vector<std::uint32_t> ssrcs() const override { return {settings.ssrc}; }
  Result<void> add_ice_candidate(const rtc::IceCandidate& candidate) override {
    std::lock_guard lock(mutex);
    if (script_.reject_candidates) return fail("candidate refused");
    candidates.push_back(candidate);
    return {};
  }
  Result<void> write_sample(std::span<const std::uint8_t> access_unit,
                            std::chrono::nanoseconds duration,
                            std::chrono::steady_clock::time_point captured_at) override {
    std::lock_guard lock(mutex);
    if (is_closed) return fail("closed");
    samples.emplace_back(access_unit.begin(), access_unit.end());
    durations.push_back(duration);
    capture_times.push_back(captured_at);
    return {};
  }
  void close() override {
    std::lock_guard lock(mutex);
    is_closed = true;
  }

  bool closed() {
    std::lock_guard lock(mutex);
    return is_closed;
  }
  std::size_t sample_count() {
    std::lock_guard lock(mutex);
    return samples.size();
  }

  rtc::PeerSettings settings;
  rtc::PeerEvents events;
  std::mutex mutex;
  std::vector<std::string> offers;
  std::vector<rtc::IceCandidate> candidates;
  std::vector<std::vector<std::uint8_t>> samples;
  std::vector<std::chrono::nanoseconds> durations;
  std::vector<std::chrono::steady_clock::time_point> capture_times;
  bool is_closed = false;
  bool destroyed = false;  // the code under test let go of it

 private:
  Script script_;
};

// Makes FakePeerConnections and keeps each for the test. The code under test owns only a
// handle: the test may still look at a connection after the code destroyed it (to see that
// it was closed first), which it could not safely do with the connection itself.
struct FakePeerFactory {
  FakePeerConnection::Script script;
  std::vector<std::shared_ptr<FakePeerConnection>> made;

  rtc::PeerConnectionFactory factory() {
    return [this](const rtc::PeerSettings& settings,
                  rtc::PeerEvents events) -> Result<std::unique_ptr<rtc::PeerConnection>> {
      auto peer = std::make_shared<FakePeerConnection>(settings, std::move(events), script);
      made.push_back(peer);
      return std::unique_ptr<rtc::PeerConnection>(std::make_unique<Handle>(std::move(peer)));
    };
  }

 private:
  class Handle final : public rtc::PeerConnection {
   public:
    explicit Handle(std::shared_ptr<FakePeerConnection> peer) : peer_(std::move(peer)) {}
    ~Handle() override {
      std::lock_guard lock(peer_->mutex);
      peer_->destroyed = true;
    }
    Result<void> answer(std::string_view offer_sdp) override { return peer_->answer(offer_sdp); }
    std::optional<std::string> local_description() override { return peer_->local_description(); }
    std::optional<std::uint8_t> negotiated_payload_type() const override {
      return peer_->negotiated_payload_type();
    }
    std::vector<std::uint32_t> ssrcs() const override { return peer_->ssrcs(); }
    Result<void> add_ice_candidate(const rtc::IceCandidate& candidate) override {
      return peer_->add_ice_candidate(candidate);
    }
    Result<void> write_sample(std::span<const std::uint8_t> access_unit,
                              std::chrono::nanoseconds duration,
                              std::chrono::steady_clock::time_point captured_at) override {
      return peer_->write_sample(access_unit, duration, captured_at);
    }
    void close() override { peer_->close(); }

   private:
    std::shared_ptr<FakePeerConnection> peer_;
  };
};

}  // namespace vantaglide::testing
