// Touch and wheel input through Windows. The touch injection calls are looked up at run time:
// some Windows editions and Wine do not export them, and a static import would then stop the
// whole program from starting instead of only disabling touch.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "input/touch_api.h"
#include "util/win32.h"

namespace vantaglide::input {
namespace {

static_assert(sizeof(INPUT) == 40);
// The values the seam mirrors are the SDK's own.
static_assert(kPointerFlagInRange == POINTER_FLAG_INRANGE &&
              kPointerFlagInContact == POINTER_FLAG_INCONTACT &&
              kPointerFlagDown == POINTER_FLAG_DOWN && kPointerFlagUpdate == POINTER_FLAG_UPDATE &&
              kPointerFlagUp == POINTER_FLAG_UP);

using InitializeTouchInjectionFn = decltype(&InitializeTouchInjection);
using InjectTouchInputFn = decltype(&InjectTouchInput);

template <class Fn>
Fn user32_function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

// The virtual desktop: every coordinate of an injected contact must lie inside it.
RECT desktop_bounds() {
  const LONG left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  return {left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN) - 1,
          top + GetSystemMetrics(SM_CYVIRTUALSCREEN) - 1};
}

POINTER_TOUCH_INFO touch_info(const TouchContact& contact, const RECT& desktop) {
  POINTER_TOUCH_INFO info{};
  info.pointerInfo.pointerType = PT_TOUCH;
  info.pointerInfo.pointerId = contact.id;
  info.pointerInfo.pointerFlags = contact.flags;
  info.pointerInfo.ptPixelLocation = {contact.x, contact.y};
  info.touchFlags = TOUCH_FLAG_NONE;
  info.touchMask = TOUCH_MASK_CONTACTAREA | TOUCH_MASK_PRESSURE;
  // A small contact area around the point, kept on the desktop at its edges.
  info.rcContact = {
      std::max<LONG>(contact.x - 2, desktop.left), std::max<LONG>(contact.y - 2, desktop.top),
      std::min<LONG>(contact.x + 2, desktop.right), std::min<LONG>(contact.y + 2, desktop.bottom)};
  info.orientation = 0;
  info.pressure = 512;
  return info;
}

constexpr int kNotReadyRetries = 10;

class Win32TouchApi final : public TouchApi {
 public:
  Win32TouchApi()
      : initialize_(user32_function<InitializeTouchInjectionFn>("InitializeTouchInjection")),
        inject_(user32_function<InjectTouchInputFn>("InjectTouchInput")) {}

  bool initialise(std::uint32_t max_contacts) override {
    if (!initialize_ || !inject_) return false;
    return initialize_(max_contacts, TOUCH_FEEDBACK_DEFAULT) != FALSE;
  }

  Result<void> inject(std::span<const TouchContact> contacts) override {
    if (!inject_) return fail("this system has no touch injection");
    std::vector<POINTER_TOUCH_INFO> frame;
    frame.reserve(contacts.size());
    const RECT desktop = desktop_bounds();
    for (const auto& contact : contacts) frame.push_back(touch_info(contact, desktop));
    // Frames less than 0.1 ms apart may be refused as "not ready"; the same frame is then
    // injected again, since the contacts' next frames build on it.
    for (int attempt = 0;; ++attempt) {
      if (inject_(static_cast<UINT32>(frame.size()), frame.data())) return {};
      const DWORD error = GetLastError();
      if (error != ERROR_NOT_READY || attempt == kNotReadyRetries) {
        return std::unexpected(win32::error_from_code(error));
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
      while (std::chrono::steady_clock::now() < until) {
        // a tenth of a millisecond: shorter than any sleep Windows offers
      }
    }
  }

  void set_cursor(std::int32_t x, std::int32_t y) override { SetCursorPos(x, y); }

  void send_wheel(std::span<const WheelInput> inputs) override {
    std::vector<INPUT> events;
    events.reserve(inputs.size());
    for (const auto& wheel : inputs) {
      INPUT input{};
      input.type = INPUT_MOUSE;
      // mouseData is a DWORD holding a signed wheel delta.
      input.mi.mouseData = static_cast<DWORD>(wheel.mouse_data);
      input.mi.dwFlags = wheel.horizontal ? MOUSEEVENTF_HWHEEL : MOUSEEVENTF_WHEEL;
      events.push_back(input);
    }
    if (!events.empty()) {
      SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
    }
  }

 private:
  InitializeTouchInjectionFn initialize_;
  InjectTouchInputFn inject_;
};

}  // namespace

std::unique_ptr<TouchApi> system_touch_api() { return std::make_unique<Win32TouchApi>(); }

}  // namespace vantaglide::input
