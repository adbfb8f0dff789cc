#include "rtc/playout_delay_controller.h"

#include <algorithm>
#include <string>

namespace vantaglide::rtc {

void PlayoutDelayController::loss_seen(Clock::time_point now) { last_loss_ = now; }

void PlayoutDelayController::measured(Ms round_trip, Ms jitter, Ms frame_interval) {
  round_trip_ = round_trip;
  jitter_ = jitter;
  frame_interval_ = frame_interval;
}

PlayoutDelayController::Ms PlayoutDelayController::needed(Ms round_trip, Ms jitter,
                                                          Ms frame_interval) {
  const auto raw =
      std::clamp(round_trip + 2 * jitter + frame_interval - kFreezeGap, Ms{0}, kMaximum);
  const Ms rounded{(raw.count() + 9) / 10 * 10};
  return rounded < kSmallest ? Ms{0} : rounded;
}

std::optional<PlayoutDelayController::Change> PlayoutDelayController::update(
    Clock::time_point now) {
  const bool lossy = last_loss_ && now - *last_loss_ < kLossMemory;
  const Ms target = lossy ? needed(round_trip_, jitter_, frame_interval_) : Ms{0};
  if (target == current_) return std::nullopt;
  if (target < current_) {
    const bool held = last_change_ && now - *last_change_ < kLowerHold;
    if (held || (target > Ms{0} && current_ - target < kLowerMargin)) return std::nullopt;
  }
  current_ = target;
  last_change_ = now;
  if (!lossy) return Change{target, "no loss for 10 s"};
  return Change{target, "round trip " + std::to_string(round_trip_.count()) + " ms, jitter " +
                            std::to_string(jitter_.count()) + " ms, loss in the last 10 s"};
}

}  // namespace vantaglide::rtc
