// An injector that keeps the events it was given, for tests of what reaches the injector: as a
// stream's sink, or as the process's injector with the area each event was to land on.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "input/input_event.h"

namespace vantaglide::testing {

class RecordingEventSink final : public input::EventSink, public input::Injector {
 public:
  void inject_event(const input::InputEvent& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  void inject_event(const input::InputEvent& event,
                    const std::optional<input::TouchArea>& area) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    areas_.push_back(area);
  }
  void hold_contacts() override {
    std::lock_guard lock(mutex_);
    ++holds_;
  }
  void restart_contacts() override {
    std::lock_guard lock(mutex_);
    ++restarts_;
  }
  int holds() {
    std::lock_guard lock(mutex_);
    return holds_;
  }
  int restarts() {
    std::lock_guard lock(mutex_);
    return restarts_;
  }
  // Everything received since the last call.
  std::vector<input::InputEvent> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  // The areas that came with the events given as the process's injector, since the last call.
  std::vector<std::optional<input::TouchArea>> take_areas() {
    std::lock_guard lock(mutex_);
    return std::exchange(areas_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<input::InputEvent> events_;
  std::vector<std::optional<input::TouchArea>> areas_;
  int holds_ = 0;
  int restarts_ = 0;
};

}  // namespace vantaglide::testing
