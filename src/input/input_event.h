// The car's input as the injector receives it: touch contacts that go down, move and lift, and
// scroll gestures. Events arrive validated (ids 0 to 9, positions within 0..1, scroll deltas
// within +-2000), so the injector trusts them.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

namespace vantaglide::input {

// x and y are fractions of the streamed monitor's width and height: 0 is the left or top
// edge, 1 the right or bottom edge.
struct Down {
  std::uint32_t id = 0;
  float x = 0;
  float y = 0;
  bool operator==(const Down&) const = default;
};
struct Move {
  std::uint32_t id = 0;
  float x = 0;
  float y = 0;
  bool operator==(const Move&) const = default;
};
struct Up {
  std::uint32_t id = 0;
  bool operator==(const Up&) const = default;
};
// Wheel units as the car measured them (120 is one notch); positive dy scrolls down the page.
struct Scroll {
  float dx = 0;
  float dy = 0;
  bool operator==(const Scroll&) const = default;
};

using InputEvent = std::variant<Down, Move, Up, Scroll>;

// The desktop rectangle a stream shows, in desktop pixels: where the fractions of its
// touches land.
struct TouchArea {
  std::int32_t x = 0;  // top-left corner
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const TouchArea&) const = default;
};

// Whatever applies one stream's input events: the process's injector seen through that
// stream's area, or a recorder in tests. Callers serialise their calls (see SharedInjector in
// input/injector.h).
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Blocking; failures are handled inside and never returned.
  virtual void inject_event(const InputEvent& event) = 0;
  // Injects the contacts that are down once more, unchanged, so that the system does not
  // cancel a finger held still; nothing when none is down. Blocking.
  virtual void hold_contacts() = 0;
};

// The process's one injector, which every stream's events reach. Callers serialise their calls
// (see SharedInjector in input/injector.h). All three are blocking.
class Injector {
 public:
  virtual ~Injector() = default;
  // Applies one event of a stream that shows `area`; a Down or Move without an area (the
  // stream shows nothing now) is dropped. Up and Scroll do not use the area.
  virtual void inject_event(const InputEvent& event, const std::optional<TouchArea>& area) = 0;
  // As EventSink::hold_contacts, for every stream's contacts at once.
  virtual void hold_contacts() = 0;
  // The desktop's layout changed, and the system has cancelled the contacts it had: each one
  // still down goes again with a down in the next frame.
  virtual void restart_contacts() = 0;
};

}  // namespace vantaglide::input
