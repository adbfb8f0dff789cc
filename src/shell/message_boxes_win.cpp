// MessageBoxW boxes owned by no window, brought to the foreground: the agent has no window of
// its own for them to belong to.
#include <windows.h>

#include <string>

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
    // A message box's modal loop ends on WM_QUIT (and posts it again, so a later box on this
    // thread ends at once too). Posting needs the thread's message queue: peeking makes it.
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    const DWORD thread = GetCurrentThreadId();
    return std::make_unique<std::stop_callback<std::function<void()>>>(
        std::move(stop),
        std::function<void()>([thread] { PostThreadMessageW(thread, WM_QUIT, 0, 0); }));
  }

 private:
  OwnedThreads& threads_;
};

}  // namespace

std::unique_ptr<MessageBoxes> system_message_boxes(OwnedThreads& threads) {
  return std::make_unique<WindowsMessageBoxes>(threads);
}

}  // namespace vantaglide::tray
