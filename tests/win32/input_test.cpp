// Touch and wheel input through the system's calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "input/injector.h"
#include "input/touch_api.h"
#include "support/log_capture.h"

namespace vantaglide::input {
namespace {

bool system_has_touch_injection() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return GetProcAddress(user32, "InitializeTouchInjection") != nullptr;
}

// Wine (like Windows editions without touch injection) exports no touch injection: a touch is
// dropped with the warning, once for the one event, and nothing crashes.
TEST(SystemTouch, MissingTouchInjectionWarnsAndDropsTheTouch) {
  ASSERT_FALSE(system_has_touch_injection())
      << "this system injects touches; the missing-injection path cannot be seen here";
  testing::LogCapture log;
  auto api = system_touch_api();
  InputInjector injector(*api);
  const TouchArea area{0, 0, 1920, 1080};
  injector.inject_event(Down{0, 0.5f, 0.5f}, area);
  injector.inject_event(Up{0}, area);  // nothing is down: ignored
  const std::string warning = "InitializeTouchInjection failed; touch input disabled";
  const auto text = log.text();
  const auto first = text.find(warning);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << text;
  EXPECT_FALSE(api->inject(std::vector<TouchContact>{{0, 10, 10, kContactDown}}).has_value());
}

TEST(SystemInput, SetCursorMovesThePointer) {
  // Wine moves the X pointer only for a thread that has a window (hidden will do); Windows
  // needs none. The tray gives the agent one anyway.
  HWND window =
      CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  auto api = system_touch_api();
  for (POINT target : {POINT{123, 456}, POINT{0, 0}, POINT{1919, 1079}}) {
    api->set_cursor(target.x, target.y);
    POINT now{};
    ASSERT_TRUE(GetCursorPos(&now));
    EXPECT_EQ(now.x, target.x);
    EXPECT_EQ(now.y, target.y);
  }
  DestroyWindow(window);
}

// The wheel inputs as the system's low-level mouse hook sees them arrive.
class WheelRecorder {
 public:
  struct Wheel {
    WPARAM message;
    short delta;
    bool injected;
  };

  WheelRecorder() {
    instance_ = this;
    hook_ = SetWindowsHookExW(WH_MOUSE_LL, &WheelRecorder::hook, GetModuleHandleW(nullptr), 0);
  }
  ~WheelRecorder() {
    if (hook_) UnhookWindowsHookEx(hook_);
    instance_ = nullptr;
  }
  bool installed() const { return hook_ != nullptr; }

  // Runs this thread's messages (the hook is called through them) until `count` wheel inputs
  // came or two seconds passed.
  const std::vector<Wheel>& wait_for(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (wheels_.size() < count && std::chrono::steady_clock::now() < until) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return wheels_;
  }

 private:
  static LRESULT CALLBACK hook(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION && instance_ && (message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL)) {
      const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
      instance_->wheels_.push_back({message, static_cast<short>(HIWORD(info->mouseData)),
                                    (info->flags & LLMHF_INJECTED) != 0});
    }
    return CallNextHookEx(nullptr, code, message, data);
  }

  static inline WheelRecorder* instance_ = nullptr;
  HHOOK hook_ = nullptr;
  std::vector<Wheel> wheels_;
};

TEST(SystemInput, WheelInputsGoThroughInOneCall) {
  std::vector<WheelRecorder::Wheel> wheels;
  bool installed = false;
  // On a fresh thread: under Wine the hook stayed silent on a thread that had made a window
  // before (as the cursor test does).
  std::thread([&] {
    WheelRecorder recorder;
    installed = recorder.installed();
    if (!installed) return;
    auto api = system_touch_api();
    const WheelInput inputs[] = {{-120, false}, {240, true}};
    api->send_wheel(inputs);
    wheels = recorder.wait_for(2);
  }).join();
  ASSERT_TRUE(installed);
  ASSERT_EQ(wheels.size(), 2u);
  EXPECT_EQ(wheels[0].message, static_cast<WPARAM>(WM_MOUSEWHEEL));
  EXPECT_EQ(wheels[0].delta, -120);
  EXPECT_EQ(wheels[1].message, static_cast<WPARAM>(WM_MOUSEHWHEEL));
  EXPECT_EQ(wheels[1].delta, 240);
  EXPECT_TRUE(wheels[0].injected && wheels[1].injected);
}

}  // namespace
}  // namespace vantaglide::input
