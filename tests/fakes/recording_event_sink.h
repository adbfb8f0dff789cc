// An injector that keeps the events it was given, for tests of what reaches the injector.
#pragma once

#include <mutex>
#include <vector>

#include "input/input_event.h"

namespace vantaglide::testing {

class RecordingEventSink final : public input::EventSink {
 public:
  void inject_event(const input::InputEvent& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  void hold_contacts() override {
    std::lock_guard lock(mutex_);
    ++holds_;
  }
  int holds() {
    std::lock_guard lock(mutex_);
    return holds_;
  }
  // Everything received since the last call.
  std::vector<input::InputEvent> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<input::InputEvent> events_;
  int holds_ = 0;
};

}  // namespace vantaglide::testing
