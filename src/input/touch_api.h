// The system's touch and wheel injection calls, behind one small interface so the contact
// table, the coordinate mapping and the wheel conversion run and are tested anywhere.
//
// On Windows these are InitializeTouchInjection, InjectTouchInput, SetCursorPos and
// SendInput. Elsewhere nothing is injected; each call is written as a DEBUG line of the
// target vantaglide_host::input_windows instead, in these forms:
//
//   inject touch frame contacts=[0:0x10006@(960,540) 1:0x20006@(10,20)]
//   set cursor position=(960,540)
//   send wheel inputs=[wheel:-120 hwheel:-240]
//
// A contact is <id>:<pointer flags in hexadecimal>@(<x>,<y>) in desktop pixels, contacts in
// the order given, separated by one space. A wheel input is "wheel:" (vertical) or "hwheel:"
// (horizontal) followed by its signed mouse data.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "util/error.h"

namespace vantaglide::input {

// POINTER_FLAGS values that make up a contact's state.
inline constexpr std::uint32_t kPointerFlagInRange = 0x2;     // POINTER_FLAG_INRANGE
inline constexpr std::uint32_t kPointerFlagInContact = 0x4;   // POINTER_FLAG_INCONTACT
inline constexpr std::uint32_t kPointerFlagDown = 0x10000;    // POINTER_FLAG_DOWN
inline constexpr std::uint32_t kPointerFlagUpdate = 0x20000;  // POINTER_FLAG_UPDATE
inline constexpr std::uint32_t kPointerFlagUp = 0x40000;      // POINTER_FLAG_UP

// A contact that starts, stays down, or lifts.
inline constexpr std::uint32_t kContactDown =
    kPointerFlagDown | kPointerFlagInRange | kPointerFlagInContact;  // 0x10006
inline constexpr std::uint32_t kContactUpdate =
    kPointerFlagUpdate | kPointerFlagInRange | kPointerFlagInContact;  // 0x20006
inline constexpr std::uint32_t kContactUp = kPointerFlagUp;            // 0x40000

// One contact of an injected frame: what a POINTER_TOUCH_INFO needs. The platform side fills
// in the rest (a contact area of +-2 pixels, pressure 512, no target window).
struct TouchContact {
  std::uint32_t id = 0;
  std::int32_t x = 0;  // desktop pixels
  std::int32_t y = 0;
  std::uint32_t flags = 0;
  bool operator==(const TouchContact&) const = default;
};

// One mouse wheel input (MOUSEEVENTF_WHEEL or MOUSEEVENTF_HWHEEL with this mouseData).
struct WheelInput {
  std::int32_t mouse_data = 0;
  bool horizontal = false;
  bool operator==(const WheelInput&) const = default;
};

// Not thread-safe; the injector that owns the calls is serialised by its callers.
class TouchApi {
 public:
  virtual ~TouchApi() = default;
  // Prepares touch injection for up to `max_contacts` contacts; false when the system refuses.
  virtual bool initialise(std::uint32_t max_contacts) = 0;
  // Injects one frame holding every current contact; the error is the system's message.
  virtual Result<void> inject(std::span<const TouchContact> contacts) = 0;
  // Moves the mouse pointer; a failure is not reported.
  virtual void set_cursor(std::int32_t x, std::int32_t y) = 0;
  // Sends the inputs in one call; a failure is not reported.
  virtual void send_wheel(std::span<const WheelInput> inputs) = 0;
};

// The system's calls. One object for the whole process, made by the platform environment.
std::unique_ptr<TouchApi> system_touch_api();

}  // namespace vantaglide::input
