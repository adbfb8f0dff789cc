// The input injector: turns the cars' validated input events into system input. Touches become
// injected touch contacts on the rectangle their stream shows, scroll gestures mouse-wheel
// input at the place of the last touch. One injector serves the whole process, behind
// SharedInjector; each stream hands it its own rectangle with every event.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "input/input_event.h"
#include "input/touch_api.h"

namespace vantaglide::input {

// The desktop pixel that a fraction (0..1) of a monitor's extent designates: origin +
// fraction * max(extent - 1, 0), the product taken in single precision, rounded to the nearest
// integer with halves away from zero, saturated to 32 bits (NaN gives 0).
std::int32_t fraction_to_pixel(float fraction, std::int32_t origin, std::uint32_t extent);

// A wheel delta as mouse data: truncated toward zero, saturated to 32 bits, NaN gives 0.
std::int32_t wheel_mouse_data(float delta);

class InputInjector final : public Injector {
 public:
  // Nothing is called on the platform here; the first touch initialises injection. `touch`
  // must outlive the injector.
  explicit InputInjector(TouchApi& touch);

  // Maps a Down or Move through `area`, the rectangle of the stream it came from, and makes
  // the system calls; it never looks at the monitors itself. Not thread-safe; callers hold
  // SharedInjector's mutex.
  void inject_event(const InputEvent& event, const std::optional<TouchArea>& area) override;
  void hold_contacts() override;
  void restart_contacts() override;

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

  void touch(std::uint32_t id, float x, float y, bool down, const std::optional<TouchArea>& area);
  void lift(std::uint32_t id);
  void scroll(float dx, float dy);
  void inject_table();

  TouchApi& api_;
  bool touch_ready_ = false;
  std::map<std::uint32_t, Contact> contacts_;  // ascending ids: the order of a frame
  Point last_touch_;
};

// One stream's view of the injector: its events land on the stream's area (none: its touches
// are dropped). Made for the handling of one message, under SharedInjector's mutex.
class StreamSink final : public EventSink {
 public:
  StreamSink(Injector& injector, std::optional<TouchArea> area)
      : injector_(injector), area_(area) {}
  void inject_event(const InputEvent& event) override { injector_.inject_event(event, area_); }
  void hold_contacts() override { injector_.hold_contacts(); }

 private:
  Injector& injector_;
  std::optional<TouchArea> area_;
};

// The process's one injector with the mutex that serialises every car's events. Where a
// session's touch state is needed too, both are taken by streaming::with_input_locks, which
// holds the lock order.
class SharedInjector {
 public:
  explicit SharedInjector(std::unique_ptr<Injector> injector) : injector_(std::move(injector)) {}

  // Runs `f` with the injector under one hold of the mutex.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(*injector_);
  }

 private:
  std::mutex mutex_;
  const std::unique_ptr<Injector> injector_;
};

}  // namespace vantaglide::input
