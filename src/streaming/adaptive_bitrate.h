// The bitrate controller of a car session: the car's playback statistics turn a run of good
// reports into a slow raise of the encoder's target bitrate and a bad report into a quick cut,
// with hold times between changes. The car may also fix the bitrate itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "streaming/encoder_command.h"

namespace vantaglide::streaming {

// One "stats" report of the car. Absent members other than "fps" read as 0.
struct ClientStats {
  double fps = 0;        // frames per second the car shows
  double dropped = 0;    // frames the car dropped
  double decode_ms = 0;  // decode time per frame
  double jitter_ms = 0;
  double loss_pct = 0;  // packet loss, percent
  bool operator==(const ClientStats&) const = default;
};

// The report in a "stats" payload object; none when "fps" is missing or a member named above
// is not a JSON number. Other members (such as "kind") are ignored. A member given twice can
// no longer be seen in a parsed value; the signalling parser is where that is caught.
std::optional<ClientStats> parse_stats(const nlohmann::json& payload);

// The "kbps" of a "bitrate" payload: a non-negative JSON integer (written without a decimal
// point or an exponent), values above 4294967295 read as 4294967295. None otherwise.
std::optional<std::uint32_t> parse_bitrate_request(const nlohmann::json& payload);

// Not thread-safe: one per session, used from the agent loop's task.
class AdaptiveBitrate {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr auto kCutHold = std::chrono::seconds(2);    // after any change, before a cut
  static constexpr auto kRaiseHold = std::chrono::seconds(5);  // after any change, before a raise
  static constexpr std::uint32_t kGoodReportsBeforeRaise = 5;

  // Rates in kbit/s with minimum <= maximum; `starting` is clamped into them. `target_fps` is
  // the frame rate the session streams at.
  AdaptiveBitrate(std::uint32_t minimum, std::uint32_t maximum, double target_fps,
                  std::uint32_t starting);

  // Takes one report at `now`; the new bitrate when it changed, none when it stays.
  std::optional<std::uint32_t> update(Clock::time_point now, const ClientStats& stats);

  // Fixes the bitrate (clamped) and restarts the run of good reports. The hold times keep
  // counting from the last change that update made.
  void set(std::uint32_t kbps);

  std::uint32_t current() const { return current_; }

 private:
  bool is_bad(const ClientStats& stats) const;
  std::uint32_t scaled(double factor) const;
  bool held(Clock::time_point now, Clock::duration hold) const;

  std::optional<Clock::time_point> last_change_;
  std::uint32_t minimum_;
  std::uint32_t maximum_;
  double target_fps_;
  std::uint32_t current_;
  std::uint32_t good_reports_ = 0;
};

// A "stats" payload for a session: runs update at `now` and, on a change, logs "adaptive
// bitrate" and sends the new Bitrate to the encode thread. An invalid payload is dropped.
void on_stats_payload(AdaptiveBitrate& controller, CommandQueue& commands,
                      const nlohmann::json& payload, AdaptiveBitrate::Clock::time_point now);

// A "bitrate" payload for a session: fixes the bitrate and sends the resulting value to the
// encode thread. An invalid payload is dropped. Nothing is logged.
void on_bitrate_payload(AdaptiveBitrate& controller, CommandQueue& commands,
                        const nlohmann::json& payload);

}  // namespace vantaglide::streaming
