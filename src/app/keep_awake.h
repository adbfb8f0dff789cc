// The PC stays awake while at least one car streams. Left idle, Windows locks it and switches to
// the secure desktop: capture fails and the car's touches go nowhere.
#pragma once

#include "app/power_api.h"
#include "control/host_status.h"

namespace vantaglide::app {

class AwakeWhileStreaming {
 public:
  // Follows `status` (streaming_cars) from now on; both must outlive this object.
  AwakeWhileStreaming(control::StatusBoard& status, PowerApi& power);
  // Lets the PC sleep again if it was kept awake.
  ~AwakeWhileStreaming();
  AwakeWhileStreaming(const AwakeWhileStreaming&) = delete;
  AwakeWhileStreaming& operator=(const AwakeWhileStreaming&) = delete;

 private:
  void follow(const control::HostStatus& status);

  PowerApi& power_;
  bool awake_ = false;  // the board runs its subscribers under its lock, one at a time
  control::StatusBoard::Subscription subscription_;
};

}  // namespace vantaglide::app
