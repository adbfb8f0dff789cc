// MessageBoxW boxes owned by no window, brought to the foreground: the agent has no window of
// its own for them to belong to.
#include <windows.h>

#include <memory>
#include <stop_token>
#include <string>
#include <utility>

#include "shell/message_boxes.h"
#include "util/text.h"
#include "util/wide.h"

namespace vantaglide::tray {
namespace {

constexpr UINT kInfoBox = MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND;
constexpr UINT kQuestionBox = MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND;
static_assert(kInfoBox == 0x10040 && kQuestionBox == 0x10024);

// Text that is not UTF-8 is shown as nothing rather than as replacement characters.
std::wstring box_text(std::string_view text) {
  return text::is_valid_utf8(text) ? wide::from_utf8(text) : std::wstring();
}

// A box's modal loop ends on WM_QUIT (and posts it again, so a later box on this thread ends at
// once too). The thread looks at its stop token five times a second through a thread timer,
// whose WM_TIMER the box's loop dispatches to the timer's procedure, and posts WM_QUIT itself
// once the stop is requested: a std::stop_callback posting it from the stopping thread would be
// destroyed on the thread it woke, which can hang (docs/architecture.md, "Threads and their
// owners").
class StopWatchingTimer final : public MessageBoxes::Closer {
 public:
  explicit StopWatchingTimer(std::stop_token stop)
      : stop_(std::move(stop)), outer_(std::exchange(watched_, &stop_)) {
    timer_ = SetTimer(nullptr, 0, kPeriodMs, &look);  // 0: a failure leaves the boxes open
  }
  ~StopWatchingTimer() override {
    if (timer_ != 0) KillTimer(nullptr, timer_);
    watched_ = outer_;
  }
  StopWatchingTimer(const StopWatchingTimer&) = delete;
  StopWatchingTimer& operator=(const StopWatchingTimer&) = delete;

 private:
  static constexpr UINT kPeriodMs = 200;

  static void CALLBACK look(HWND, UINT, UINT_PTR, DWORD) {
    if (watched_ != nullptr && watched_->stop_requested()) PostQuitMessage(0);
  }

  // The token of the innermost closer on this thread: a timer's procedure gets no context.
  static thread_local const std::stop_token* watched_;

  std::stop_token stop_;
  const std::stop_token* outer_;
  UINT_PTR timer_ = 0;
};

thread_local const std::stop_token* StopWatchingTimer::watched_ = nullptr;

class WindowsMessageBoxes final : public MessageBoxes {
 public:
  explicit WindowsMessageBoxes(OwnedThreads& threads) : threads_(threads) {}

  void show_info_box(std::string_view title, std::string_view text) override {
    threads_.start("vantaglide-box",
                   [this, title = box_text(title), text = box_text(text)](std::stop_token stop) {
                     const auto closer = close_boxes_on_stop(std::move(stop));
                     MessageBoxW(nullptr, text.c_str(), title.c_str(), kInfoBox);
                   });
  }

  bool ask_yes_no(std::string_view title, std::string_view text) override {
    return MessageBoxW(nullptr, box_text(text).c_str(), box_text(title).c_str(), kQuestionBox) ==
           IDYES;
  }

  BoxCloser close_boxes_on_stop(std::stop_token stop) override {
    return std::make_unique<StopWatchingTimer>(std::move(stop));
  }

 private:
  OwnedThreads& threads_;
};

}  // namespace

std::unique_ptr<MessageBoxes> system_message_boxes(OwnedThreads& threads) {
  return std::make_unique<WindowsMessageBoxes>(threads);
}

}  // namespace vantaglide::tray
