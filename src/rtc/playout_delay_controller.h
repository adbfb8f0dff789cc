// How long the car should hold frames before showing them. None while the link is clean:
// each frame is then shown as soon as it is decoded. Once the car has lost packets lately and
// the round trip is long enough that a retransmission would arrive after the picture was seen
// to freeze, the delay is just large enough for it to arrive in time.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vantaglide::rtc {

// Not thread-safe: the caller serialises its calls.
class PlayoutDelayController {
 public:
  using Clock = std::chrono::steady_clock;
  using Ms = std::chrono::milliseconds;

  // A gap the car's viewer sees as a freeze; a retransmission must land within it.
  static constexpr Ms kFreezeGap{150};
  static constexpr Ms kMaximum{400};
  // A smaller need asks for nothing: it only covers the tail of a short round trip's spread,
  // whose retransmissions mostly land within the freeze gap anyway, and the car's smoothing
  // that any delay brings costs more than it (good mobile: 10 ms more median for no fewer
  // freezes).
  static constexpr Ms kSmallest{50};
  // Loss seen within this long means the link still needs the room.
  static constexpr auto kLossMemory = std::chrono::seconds(10);
  // After any change, before the delay may come down (raises come at once: a freeze costs
  // more than a few ms of delay).
  static constexpr auto kLowerHold = std::chrono::seconds(10);
  // A lower need that is this close to the current delay keeps it.
  static constexpr Ms kLowerMargin{20};

  struct Change {
    Ms delay;
    std::string reason;
  };

  // The car reported or asked for lost packets at `now`.
  void loss_seen(Clock::time_point now);
  // A new round trip and the car's interarrival jitter; `frame_interval` is the stream's.
  void measured(Ms round_trip, Ms jitter, Ms frame_interval);
  // The delay to ask for from `now` on when it changes, none when it stays.
  std::optional<Change> update(Clock::time_point now);

  Ms current() const { return current_; }
  // What a retransmission needs: round trip + 2 x jitter + one frame - the freeze gap,
  // within 0 and kMaximum, rounded up to the 10 ms the extension carries; 0 below kSmallest.
  static Ms needed(Ms round_trip, Ms jitter, Ms frame_interval);

 private:
  std::optional<Clock::time_point> last_loss_;
  std::optional<Clock::time_point> last_change_;
  Ms round_trip_{0};
  Ms jitter_{0};
  Ms frame_interval_{0};
  Ms current_{0};
};

}  // namespace vantaglide::rtc
