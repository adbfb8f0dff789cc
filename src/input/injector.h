// The input injector: turns the cars' validated input events into system input. Touches become
// injected touch contacts on the monitor being streamed, scroll gestures mouse-wheel input at
// the place of the last touch. One injector serves the whole process, behind SharedInjector.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "display/monitor_choice.h"
#include "display/monitors.h"
#include "input/input_event.h"
#include "input/touch_api.h"

namespace vantaglide::input {

// The desktop pixel that a fraction (0..1) of a monitor's extent designates: origin +
// fraction * max(extent - 1, 0), the product taken in single precision, rounded to the nearest
// integer with halves away from zero, saturated to 32 bits (NaN gives 0).
std::int32_t fraction_to_pixel(float fraction, std::int32_t origin, std::uint32_t extent);

// A wheel delta as mouse data: truncated toward zero, saturated to 32 bits, NaN gives 0.
std::int32_t wheel_mouse_data(float delta);

// Lists the desktop's monitors: display::list_monitors over the platform's display calls.
using MonitorLister = std::function<std::vector<display::Monitor>()>;

class InputInjector final : public EventSink {
 public:
  // `choice` is the one the video pipeline uses. Nothing is called on the platform here; the
  // first touch initialises injection. `touch` must outlive the injector.
  InputInjector(display::MonitorChoice choice, display::ConfiguredDisplaySource configured,
                TouchApi& touch, MonitorLister list_monitors);

  // Applies one event. Blocking: it enumerates the monitors (for Down and Move) and makes the
  // system calls. Not thread-safe; callers hold SharedInjector's mutex.
  void inject_event(const InputEvent& event) override;
  void hold_contacts() override;

 private:
  struct Contact {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t flags = 0;
  };
  struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
  };

  void touch(std::uint32_t id, float x, float y, bool down);
  void lift(std::uint32_t id);
  void scroll(float dx, float dy);
  void inject_table();

  display::MonitorChoice choice_;
  display::ConfiguredDisplaySource configured_;
  TouchApi& api_;
  MonitorLister list_monitors_;
  bool touch_ready_ = false;
  std::map<std::uint32_t, Contact> contacts_;  // ascending ids: the order of a frame
  Point last_touch_;
};

// The process's one injector with the mutex that serialises every car's events. Where a
// session's touch state is needed too, both are taken by streaming::with_input_locks, which
// holds the lock order.
class SharedInjector {
 public:
  explicit SharedInjector(std::unique_ptr<EventSink> sink) : injector_(std::move(sink)) {}

  // Runs `f` with the injector under one hold of the mutex.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(*injector_);
  }

 private:
  std::mutex mutex_;
  const std::unique_ptr<EventSink> injector_;
};

}  // namespace vantaglide::input
