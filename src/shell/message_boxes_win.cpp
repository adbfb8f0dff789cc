// MessageBoxW boxes owned by no window, brought to the foreground: the agent has no window of
// its own for them to belong to.
#include <windows.h>

#include <string>

#include "shell/detached_thread.h"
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
  void show_info_box(std::string_view title, std::string_view text) override {
    desktop::spawn_detached([title = box_text(title), text = box_text(text)] {
      MessageBoxW(nullptr, text.c_str(), title.c_str(), kInfoBox);
    });
  }

  bool ask_yes_no(std::string_view title, std::string_view text) override {
    return MessageBoxW(nullptr, box_text(text).c_str(), box_text(title).c_str(), kQuestionBox) ==
           IDYES;
  }
};

}  // namespace

std::unique_ptr<MessageBoxes> system_message_boxes() {
  return std::make_unique<WindowsMessageBoxes>();
}

}  // namespace vantaglide::tray
